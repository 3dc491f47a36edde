/*
 * Keeps one running total of the bytes held by live texts and reservations, and refuses growth
 * past the capacity. Growing operations charge before they store, moves hand the charge over with
 * the bytes, and destructors refund it, so the total stays right only while each charge has one
 * owner.
 */
#include "runtime/text.h"

#include "basics/ascii_case.h"
#include "runtime/error.h"

namespace fz {

namespace {

std::size_t gCapacity = kTextRoomBytes;
std::size_t gInUse = 0;

void Charge(std::size_t bytes) {
  // Lowering the capacity can leave it below the bytes in use; testing that first keeps the
  // unsigned subtraction from wrapping.
  if (gInUse > gCapacity || bytes > gCapacity - gInUse) RaiseRunError(RunError::OutOfStringSpace);
  gInUse += bytes;
}

void Refund(std::size_t bytes) { gInUse -= bytes; }

}  // namespace

Text::Text(std::string_view bytes) {
  if (bytes.size() > kMaxTextLength) RaiseRunError(RunError::IllegalFunctionCall);
  Charge(bytes.size());
  bytes_.assign(bytes);
}

Text::Text(std::string&& bytes) {
  if (bytes.size() > kMaxTextLength) RaiseRunError(RunError::IllegalFunctionCall);
  Charge(bytes.size());
  bytes_ = std::move(bytes);
}

TextRoomReservation::TextRoomReservation(std::size_t bytes) : bytes_(bytes) { Charge(bytes); }

void TextRoomReservation::Release() {
  Refund(bytes_);
  bytes_ = 0;
}

Text::Text(const Text& other) {
  Charge(other.size());
  bytes_ = other.bytes_;
}

// The source must end up empty, or its destructor would refund the bytes a second time.
Text::Text(Text&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  // Old and new bytes count together for a moment: with 250,000 in use, copying 20,000 over 20,000
  // raises, as just 12,144 are left.
  Charge(other.size());
  Refund(size());
  bytes_ = other.bytes_;
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this == &other) return *this;
  Refund(size());
  bytes_ = std::move(other.bytes_);
  other.bytes_.clear();
  return *this;
}

Text::~Text() { Refund(size()); }

Text& Text::operator+=(const Text& tail) {
  if (size() + tail.size() > kMaxTextLength) RaiseRunError(RunError::IllegalFunctionCall);
  Charge(tail.size());
  bytes_.append(tail.bytes_);
  return *this;
}

Text operator+(const Text& a, const Text& b) {
  if (a.size() + b.size() > kMaxTextLength) RaiseRunError(RunError::IllegalFunctionCall);
  Text joined(a);
  joined += b;
  return joined;
}

std::size_t TextRoomInUse() { return gInUse; }

void SetTextRoomCapacity(std::size_t bytes) { gCapacity = bytes; }

void ResetTextRoom() { gCapacity = kTextRoomBytes; }

bool EqualIgnoringCase(const Text& text, std::string_view word) {
  return EqualIgnoringAsciiCase(text.view(), word);
}

}  // namespace fz
