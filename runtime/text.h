// Text values: byte strings of 0 to 32,767 bytes, any byte value allowed,
// compared byte by byte as unsigned numbers. All text values together live in
// one finite room; running out of it raises OutOfStringSpace.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace fz {

inline constexpr std::size_t kMaxTextLength = 32767;
// The room all text values share.
inline constexpr std::size_t kTextRoomBytes = 262144;

class Text {
 public:
  Text() = default;
  // Raises 5 past kMaxTextLength and 14 when the room is used up.
  Text(std::string_view bytes);  // NOLINT: texts are written as literals everywhere
  Text(const char* bytes) : Text(std::string_view(bytes)) {}
  // Takes the bytes over without copying them; the same limits.
  explicit Text(std::string&& bytes);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  // Joins: IllegalFunctionCall when the result would pass 32,767 bytes.
  Text& operator+=(const Text& tail);
  friend Text operator+(const Text& a, const Text& b);

  // std::char_traits<char> compares as unsigned char, which is what texts need.
  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) {
    int c = a.view().compare(b.view());
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
  }

 private:
  std::string bytes_;
};

// Whether a text equals `word`, ASCII letters compared without case.
bool EqualIgnoringCase(const Text& text, std::string_view word);

// Room held for a text not made yet (a read holds its count before it reads);
// OutOfStringSpace when there is not that much left.
class TextRoomReservation {
 public:
  explicit TextRoomReservation(std::size_t bytes);
  ~TextRoomReservation() { Release(); }
  TextRoomReservation(const TextRoomReservation&) = delete;
  TextRoomReservation& operator=(const TextRoomReservation&) = delete;
  void Release();

 private:
  std::size_t bytes_;
};

}  // namespace fz
