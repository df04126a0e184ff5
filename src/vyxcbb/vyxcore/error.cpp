#include "vyxcbb/vyxapi/error.h"

namespace vyx {

namespace {
const std::string& kEmpty = *new std::string;  // read by threads still running at exit
}  // namespace

Error Error::New(std::string text) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::move(text);
  return Error(std::move(impl));
}

const Error& Error::Sentinel(std::string text) { return *new Error(New(std::move(text))); }

Error Error::Wrap(const Error& cause, std::string text) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::move(text);
  impl->cause = cause.impl_;
  return Error(std::move(impl));
}

Error Error::Coded(uint32_t code, std::string description, std::string_view codeName) {
  auto impl = std::make_shared<Impl>();
  impl->text = description.empty() ? std::string(codeName) : description;
  impl->description = std::move(description);
  impl->code = code;
  return Error(std::move(impl));
}

const std::string& Error::Text() const noexcept { return impl_ ? impl_->text : kEmpty; }

Error Error::Cause() const noexcept { return impl_ ? Error(impl_->cause) : Error(); }

bool Error::Is(const Error& target) const noexcept {
  if (!target.impl_) return !impl_;
  for (const Impl* p = impl_.get(); p != nullptr; p = p->cause.get()) {
    if (p == target.impl_.get()) return true;
  }
  return false;
}

std::optional<uint32_t> Error::Code() const noexcept {
  return impl_ ? impl_->code : std::nullopt;
}

const std::string& Error::Description() const noexcept { return impl_ ? impl_->description : kEmpty; }

std::string PanicValue(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const Error& e) {
    return e.Text();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "<nil>";
  } catch (...) {
    return "unknown exception";
  }
}

Error PanicError(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const Error& e) {
    if (e) return e;
  } catch (...) {
  }
  return Error::New(PanicValue(ep));
}

}  // namespace vyx
