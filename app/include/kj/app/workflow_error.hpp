#pragma once
// The errors of the order workflow's operations.
#include <stdexcept>

namespace kj {

// A refused input (a week text that cannot be a folder name, a quantity that is not a decimal
// integer, card files missing from the Downloads folder); the message says what is wrong.
class WorkflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The week has no orders: nothing was copied or written.
class NoOrdersError : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

// The week's stacks are there already; replacing them has to be asked for.
class WeekExistsError : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

// The operator stopped the operation (HomeState::requestStop).
class WorkflowStopped : public WorkflowError {
 public:
  using WorkflowError::WorkflowError;
};

}  // namespace kj
