#pragma once
// The JSON library's classes as the tests use them, instantiated once
// (nlohmann_instances.cpp) instead of again in every test source: a quarter
// of a test object was their code. Included by the tests' precompiled
// header.
#include <nlohmann/json.hpp>

#include <string>

#define ORVANE_NLOHMANN_INSTANCES(how)                                                                          \
  how class nlohmann::basic_json<>;                                                                            \
  how class nlohmann::detail::serializer<nlohmann::json>;                                                      \
  how class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                             \
  how class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                    \
  how class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;    \
  how class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;   \
  how class nlohmann::detail::lexer<nlohmann::json,                                                            \
                                    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;    \
  how class nlohmann::detail::parser<nlohmann::json,                                                           \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

ORVANE_NLOHMANN_INSTANCES(extern template)
