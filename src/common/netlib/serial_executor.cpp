#include "common/netlib/serial_executor.h"

#include <boost/asio/strand.hpp>

namespace pylora::netlib {

namespace {

// Present in an io_context that one thread runs.
class OneThread final : public boost::asio::execution_context::service {
 public:
  using key_type = OneThread;
  static inline boost::asio::execution_context::id id;
  explicit OneThread(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

 private:
  void shutdown() override {}
};

}  // namespace

void MarkOneThread(boost::asio::io_context& io) { (void)boost::asio::use_service<OneThread>(io); }

boost::asio::any_io_executor SerialExecutor(boost::asio::io_context& io) {
  if (boost::asio::has_service<OneThread>(io)) return io.get_executor();
  return boost::asio::make_strand(io);
}

}  // namespace pylora::netlib
