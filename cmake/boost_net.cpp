// The compiled parts of Boost.Asio (with its TLS streams) and Boost.Beast,
// once for every target that uses them (see ORVANE_BOOST_SEPARATE in the
// top-level CMakeLists.txt) instead of inline in each of their sources.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
