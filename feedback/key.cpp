// The feedback endpoint's access key, compiled in from the build setting CORVANE_FEEDBACK_TOKEN
// (cmake/feedback.cmake) so that it never sits in the source. Only this file sees it.
#include "feedback/context.h"

#ifndef CORVANE_FEEDBACK_TOKEN
#define CORVANE_FEEDBACK_TOKEN ""
#endif

namespace tvl::feedback {

std::string_view feedback_access_token() { return CORVANE_FEEDBACK_TOKEN; }

}  // namespace tvl::feedback
