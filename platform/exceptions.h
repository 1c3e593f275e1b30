#pragma once
// The error classes that cross the platform layer. Every failure an operation
// does not handle itself is one of these and ends in the dispatcher's box.
#include <stdexcept>
#include <string>
#include <utility>

namespace zelt {

// Base of every failure the program reports; its message is shown to the user.
// The reason, when known, is the system's word on why (for a file, say).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, std::string reason = "")
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A text that should have been a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be created, read, written or closed.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// The settings file could not be read or written.
class EXMLConfigError : public Exception {
 public:
  using Exception::Exception;
};

// A failure of the TCP socket, with the operating system's error code.
class ESocketError : public Exception {
 public:
  ESocketError(int code, const std::string& message) : Exception(message), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// A failure of an HTTP exchange (no connection, TLS, refused URL, ...).
class EHttpError : public Exception {
 public:
  using Exception::Exception;
};

// The printer object refused a request, such as a position beyond its list.
class EPrinter : public Exception {
 public:
  using Exception::Exception;
};

// A picture file could not be loaded.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A ZIP archive could not be read or extracted.
class EZipError : public Exception {
 public:
  using Exception::Exception;
};

// "Cannot open /x: No such file or directory" style text for errno failures.
std::string SystemErrorText(int errnum);

}  // namespace zelt
