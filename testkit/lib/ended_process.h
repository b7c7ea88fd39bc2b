// A process id that is certain to name no running process of this test.
#pragma once

namespace tvl::testkit {

// The id of a child this call started and reaped: it ran and is gone.
long ended_process_id();

}  // namespace tvl::testkit
