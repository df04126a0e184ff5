// The one unit that compiles Asio's and Beast's out-of-line functions.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
