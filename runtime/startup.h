// Start-up, the orderly end and the close-down, and the fixed-slot hook lists
// through which the services take part in them.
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
  HookList<7> EarlyStartHooks;
  HookList<10> LateStartHooks;
  HookList<1> CloseHooks;
  HookList<3> FinalHooks;
  HookList<4> BeforeChildHooks;
  HookList<4> AfterChildHooks;
  HookList<3> ErrorHooks;
};

extern ServiceHookLists ServiceHooks;

template <std::size_t N>
void RunHooks(const HookList<N>& list) {
  for (HookStep step : list.slots)
    if (step) step();
}

// Entered from main; runs the program and ends the process.
[[noreturn]] void StartUp(void (*mainProgram)());
[[noreturn]] void EndProgram();
// The common last stage of every run; ends the process.
[[noreturn]] void CloseDown();

// Writes the NO87 entry's text and CR LF to standard output when it has any
// (at start-up and after every command).
void EchoNo87();

// Puts every service back to its state before start-up (tests run many
// runs in one process).
void ResetServices();

}  // namespace fz
