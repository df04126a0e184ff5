// The UDP socket that announcements arrive on. A burst of devices powering
// up announces at once, so the socket gets a large receive buffer and its
// reader drains it in batches, handing every datagram on at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::discovery {

class UdpListener {
 public:
  // Called on the reader's thread for every datagram; it must hand the work on.
  using DatagramHandler = std::function<void(std::string data, std::string sourceIp)>;
  using ErrorHandler = std::function<void(const std::string& text)>;

  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // An IPv4 socket on all local addresses at `port`, address reuse on before
  // binding, with a receive buffer of about `receiveBuffer` bytes.
  static vyx::Result<std::unique_ptr<UdpListener>> Open(uint16_t port, int receiveBuffer);

  // Joins `group` on the interface that owns `interfaceIp`.
  vyx::Error Join(const std::string& group, const std::string& interfaceIp);

  // "0.0.0.0:port".
  const std::string& LocalAddr() const { return local_; }
  // The receive buffer the kernel granted.
  int ReceiveBuffer() const { return receiveBuffer_; }

  // Reads until Close(), on the calling thread, into buffers of `bufLen`
  // bytes (a longer datagram is cut). Read errors go to onError; the reader
  // then waits a moment rather than spin. While it reads, the thread counts
  // as an event-loop thread: it never waits for the log writer.
  void Run(size_t bufLen, const DatagramHandler& onDatagram, const ErrorHandler& onError);

  // Ends Run() and closes the socket. Safe from any thread, more than once.
  vyx::Error Close();

 private:
  UdpListener() = default;

  int fd_ = -1;
  int wake_ = -1;  // eventfd that ends Run()
  std::atomic<bool> closed_{false};
  std::string local_;
  int receiveBuffer_ = 0;
};

}  // namespace pylora::discovery
