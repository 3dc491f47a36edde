// The run-time errors by name, each with its number and the text its report
// shows; the numbers are the exit statuses after a report.
#pragma once

#include <cstdint>
#include <string_view>

namespace fz {

// Gives the run-time errors their fixed numbers and looks up the report text for one by a search
// through a table. A service raises an error by name; NumberOf turns it into the number that the
// close-down hands to the system as exit status, so a value must fit the eight bits a process
// status keeps. No name has the number 1 or one from 77 to 254, which leaves 1 to start-up
// failures and 128 plus a signal's number to stopped runs. Gaps in the numbering are harmless to
// the lookup, which has a fallback text.
enum class RunError : std::uint8_t {
  None = 0,  // no error: never reported
  SyntaxError = 2,
  ReturnWithoutGosub = 3,
  OutOfData = 4,
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  SubscriptOutOfRange = 9,
  DuplicateDefinition = 10,
  DivisionByZero = 11,
  TypeMismatch = 13,
  // Raised when the room shared by all texts is used up; a single text over its length limit is
  // IllegalFunctionCall instead.
  OutOfStringSpace = 14,
  StringFormulaTooComplex = 16,
  NoResume = 19,
  ResumeWithoutError = 20,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  CaseElseExpected = 39,
  VariableRequired = 40,
  FieldOverflow = 50,
  InternalError = 51,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  // ReadLine gives this for a Binary or Random channel, but InputPastEndOfFile for one opened for
  // Output or Append.
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  FieldStatementActive = 56,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  BadRecordLength = 59,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  AdvancedFeatureUnavailable = 73,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
  // The largest value the underlying byte can hold. A low-level fault also ends with status 255,
  // so the status alone does not tell the two apart.
  Unprintable = 255,
};

// The text is a view of a string literal, which lives as long as the program, so a lookup can
// return it without a copy.
struct RunErrorEntry {
  RunError error;
  std::string_view text;
};

// Rows are matched by number, not by position, so their order is free. A new enumerator without a
// row still compiles and is reported as "Unprintable error".
inline constexpr RunErrorEntry kRunErrorCatalogue[] = {
    {RunError::SyntaxError, "Syntax error"},
    {RunError::ReturnWithoutGosub, "RETURN without GOSUB"},
    {RunError::OutOfData, "Out of DATA"},
    {RunError::IllegalFunctionCall, "Illegal function call"},
    {RunError::Overflow, "Overflow"},
    {RunError::OutOfMemory, "Out of memory"},
    {RunError::SubscriptOutOfRange, "Subscript out of range"},
    {RunError::DuplicateDefinition, "Duplicate definition"},
    {RunError::DivisionByZero, "Division by zero"},
    {RunError::TypeMismatch, "Type mismatch"},
    {RunError::OutOfStringSpace, "Out of string space"},
    {RunError::StringFormulaTooComplex, "String formula too complex"},
    {RunError::NoResume, "No RESUME"},
    {RunError::ResumeWithoutError, "RESUME without error"},
    {RunError::DeviceTimeout, "Device timeout"},
    {RunError::DeviceFault, "Device fault"},
    {RunError::OutOfPaper, "Out of paper"},
    {RunError::CaseElseExpected, "CASE ELSE expected"},
    {RunError::VariableRequired, "Variable required"},
    {RunError::FieldOverflow, "FIELD overflow"},
    {RunError::InternalError, "Internal error"},
    {RunError::BadFileNameOrNumber, "Bad file name or number"},
    {RunError::FileNotFound, "File not found"},
    {RunError::BadFileMode, "Bad file mode"},
    {RunError::FileAlreadyOpen, "File already open"},
    {RunError::FieldStatementActive, "FIELD statement active"},
    {RunError::DeviceIoError, "Device I/O error"},
    {RunError::FileAlreadyExists, "File already exists"},
    {RunError::BadRecordLength, "Bad record length"},
    {RunError::DiskFull, "Disk full"},
    {RunError::InputPastEndOfFile, "Input past end of file"},
    {RunError::BadRecordNumber, "Bad record number"},
    {RunError::BadFileName, "Bad file name"},
    {RunError::TooManyFiles, "Too many files"},
    {RunError::DeviceUnavailable, "Device unavailable"},
    {RunError::CommunicationBufferOverflow, "Communication-buffer overflow"},
    {RunError::PermissionDenied, "Permission denied"},
    {RunError::DiskNotReady, "Disk not ready"},
    {RunError::DiskMediaError, "Disk-media error"},
    {RunError::AdvancedFeatureUnavailable, "Advanced feature unavailable"},
    {RunError::RenameAcrossDisks, "Rename across disks"},
    {RunError::PathFileAccessError, "Path/File access error"},
    {RunError::PathNotFound, "Path not found"},
    {RunError::Unprintable, "Unprintable error"},
};

// The number a report and the exit status give for an error.
constexpr int NumberOf(RunError error) { return static_cast<int>(error); }

// The catalogue text, "Unprintable error" for a number without one.
constexpr std::string_view RunErrorText(std::uint8_t number) {
  // The first match wins: 11 yields "Division by zero", while 12 matches no row and falls through.
  for (const RunErrorEntry& entry : kRunErrorCatalogue)
    if (NumberOf(entry.error) == number) return entry.text;
  return "Unprintable error";
}
// The cast picks the overload for a raw number; passing the enumerator itself would call this
// function again without end.
constexpr std::string_view RunErrorText(RunError error) {
  return RunErrorText(static_cast<std::uint8_t>(error));
}

}  // namespace fz
