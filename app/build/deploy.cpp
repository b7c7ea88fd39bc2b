#include "app/build/deploy.h"

#include "app/app.h"

namespace tvl::app::build {

void apply_deploy_checked(App& app, job::DeployChecked&& message) {
  app.busy.reset();
  if (message.result) {
    app.deploy_check = std::move(*message.result);
  }
}

}  // namespace tvl::app::build
