// Where a run of handlers that must not overlap goes: an io_context that one
// thread alone runs needs no strand for it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace pylora::netlib {

// Says that `io` is run by one thread only, for as long as it stands.
void MarkOneThread(boost::asio::io_context& io);

// `io`'s own executor when it is marked so, else a new strand of it.
boost::asio::any_io_executor SerialExecutor(boost::asio::io_context& io);

}  // namespace pylora::netlib
