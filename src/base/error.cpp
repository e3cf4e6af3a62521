/*
 * Keeps the content of an error in a shared, immutable node, so that copies share it and the
 * node's address serves as identity. The searches for a code or a target walk from the outermost
 * error inward along the causes.
 */
#include "base/error.h"

namespace blv {

struct Error::Node {
  std::string message;
  // Set for sentinels only; when set, it takes precedence over message.
  std::string (*text)() = nullptr;
  std::shared_ptr<const Error> cause;
  std::error_code code;
};

// node must not be null, as its cause is read at once.
Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {
  cause_ = node_->cause;
}

Error::Error(std::string message)
    : Error(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, {}})) {}

Error::Error(std::string message, Error cause)
    : Error(std::make_shared<const Node>(
          Node{std::move(message), nullptr, std::make_shared<const Error>(std::move(cause)), {}})) {}

Error::Error(std::string message, std::error_code code)
    : Error(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, code})) {}

Error Error::Sentinel(std::string (*text)()) {
  return Error(std::make_shared<const Node>(Node{{}, text, nullptr, {}}));
}

std::string Error::Message() const { return node_->text ? node_->text() : node_->message; }

const Error* Error::Cause() const { return cause_.get(); }

std::error_code Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // A code of value 0 counts as none, and the search goes on to the cause.
    if (e->node_->code) return e->node_->code;
  }
  return {};
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace blv
