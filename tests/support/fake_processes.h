// Test support: a child-process layer that starts nothing, records what it
// was asked to start and gives the outcome the test chose.
#pragma once

#include <functional>
#include <vector>

#include "platform/processes.h"

namespace fz::testing {

class FakeProcesses final : public Processes {
 public:
  ChildOutcome RunChild(const ChildRequest& request) override {
    requests.push_back(request);
    if (onRun) onRun(request);
    return outcome;
  }
  int LastExitStatus() override { return exitStatus; }

  std::vector<ChildRequest> requests;
  ChildOutcome outcome = ChildOutcome::Ran;
  int exitStatus = 0;  // the status the child's run ends with
  std::function<void(const ChildRequest&)> onRun;  // stands for the child's run
};

}  // namespace fz::testing
