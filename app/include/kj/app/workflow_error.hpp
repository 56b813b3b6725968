#pragma once
// The errors of the order workflow's operations, over the categories of kj/core/error.hpp.
#include <filesystem>
#include <string>
#include <utility>

#include "kj/core/error.hpp"

namespace kj {

// A refused input (a week text that cannot be a folder name, a quantity that is not a decimal
// integer, card files missing from the Downloads folder); the message says what is wrong,
// file() and object() hold the file and the card, order or setting concerned when known.
class WorkflowError : public Error {
 public:
  explicit WorkflowError(const std::string& message, std::filesystem::path file = {}, std::string object = {})
      : Error(ErrorCategory::BadRequest, message, std::move(file), std::move(object)) {}

 protected:
  WorkflowError(ErrorCategory category, const std::string& message) : Error(category, message) {}
};

// The week has no orders: nothing was copied or written.
class NoOrdersError : public WorkflowError {
 public:
  explicit NoOrdersError(const std::string& message) : WorkflowError(ErrorCategory::Missing, message) {}
};

// The week's stacks are there already; replacing them has to be asked for.
class WeekExistsError : public WorkflowError {
 public:
  explicit WeekExistsError(const std::string& message) : WorkflowError(ErrorCategory::BadRequest, message) {}
};

// The operator stopped the operation (HomeState::requestStop).
class WorkflowStopped : public WorkflowError {
 public:
  explicit WorkflowStopped(const std::string& message) : WorkflowError(ErrorCategory::Stopped, message) {}
};

}  // namespace kj
