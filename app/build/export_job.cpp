#include "app/build/export_job.h"

#include "app/app.h"

namespace tvl::app::build {

void apply_body_exported(App& app, job::BodyExported&& message) {
  app.busy.reset();
  (void)message;
}

}  // namespace tvl::app::build
