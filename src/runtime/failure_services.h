#pragma once
// The runtime's failure services as one group: the failure records, the stack probes, the version-skew
// self-heal and the native process watch. The runtime object owns the group and hands its services to the
// engine-state poll and the install run.
#include <memory>

#include "runtime/failure_records.h"
#include "runtime/native_watch.h"
#include "runtime/skew_self_heal.h"
#include "runtime/stack_probes.h"

namespace jev {

class JevDomoApp;
class Runtime;

struct RuntimeFailureServices {
    explicit RuntimeFailureServices(JevDomoApp& app);
    FailureRecords records;
    StackProbes probes;
    SkewSelfHeal selfHeal;
    NativeWatch nativeWatch;
};

// Creates the group for this runtime and puts its services where the poll and the install run call them.
void wireFailureServices(JevDomoApp& app, Runtime& runtime);

}  // namespace jev
