#pragma once
// The document converter's profile folder: whoever can write into it decides
// what the converter runs (its settings may bind a macro to its start), and
// two converters on one profile refuse each other. So a conversion runs only
// in a folder that is the user's own and private, and only one at a time.
#include <memory>
#include <string>

#include "platform/exceptions.h"

namespace zelt {

// The folder that the conversion command line names as the converter's user
// installation.
inline constexpr char kConverterProfileFolder[] = "/tmp/LibO_Conversion";

// The folder cannot be used; the message names it and says why.
class EConverterProfile : public Exception {
 public:
  using Exception::Exception;
};

// While one of these lives, no other conversion runs, in this run or another.
class ConverterTurn {
 public:
  virtual ~ConverterTurn() = default;
};

class ConverterProfile {
 public:
  virtual ~ConverterProfile() = default;
  // Makes sure the folder exists and is private, then waits until no other
  // conversion of the user's own holds it; a hold of anyone else is not
  // waited for. Throws EConverterProfile.
  virtual std::unique_ptr<ConverterTurn> TakeTurn() = 0;
};

// The folder is created with mode 0700 when it is missing. One that exists
// must be a real folder (not a symbolic link), owned by the effective user,
// and not writable by group or others. It is checked and locked through one
// descriptor, so that it cannot be swapped between the check and the use; the
// descriptor is closed on exec, so the converter does not inherit the lock.
class PrivateConverterProfile : public ConverterProfile {
 public:
  explicit PrivateConverterProfile(std::string folder = kConverterProfileFolder) : folder_(std::move(folder)) {}
  std::unique_ptr<ConverterTurn> TakeTurn() override;

 private:
  int OpenPrivateFolder();
  [[noreturn]] void Refuse(const std::string& reason);

  std::string folder_;
};

}  // namespace zelt
