// The fixed-slot hook lists through which the services take part in the
// start-up, the close-down, a child's run and an error's report. Filled by
// the start-up, run by whichever service reaches the point they name.
#pragma once

#include <array>
#include <cstddef>

namespace fz {

using HookStep = void (*)();

// A fixed number of slots, numbered from 1; an empty slot does nothing.
template <std::size_t N>
struct HookList {
  std::array<HookStep, N> slots{};
  static constexpr std::size_t kSlots = N;
  HookStep& Slot(std::size_t number) { return slots.at(number - 1); }
};

struct ServiceHookLists {
  HookList<7> EarlyStartHooks;   // StartUp, first
  HookList<10> LateStartHooks;   // StartUp, second
  HookList<1> CloseHooks;        // CloseDown, to close the channels
  HookList<3> FinalHooks;        // CloseDown, last
  HookList<4> BeforeChildHooks;  // RunShellCommand, before the child
  HookList<4> AfterChildHooks;   // RunShellCommand, after it
  HookList<3> ErrorHooks;        // RaiseRunError, before the report
};

extern ServiceHookLists ServiceHooks;

template <std::size_t N>
void RunHooks(const HookList<N>& list) {
  for (HookStep step : list.slots)
    if (step) step();
}

}  // namespace fz
