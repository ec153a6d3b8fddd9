#pragma once
// The reports of failed inputs on standard error.

#include <string>

inline constexpr const char* CONFIG_ERROR = "config.json error!";

// The configuration error report: "config.json error!" in bold red, then the
// reason in red.
void reportConfigurationError(const std::string& reason);

// The area finder's report: bold red "config.json error!", then the reason in
// plain red, without a closing reset.
void reportAreaFinderError(const std::string& reason);

// A missing key or a value of the wrong type, with the JSON library's text.
void reportConfigurationTypeError(const std::string& libraryText);
