/*
 * Judges a request at two points. CheckHead works on the raw bytes received so far and says
 * whether the head has ended, whether a body was declared and which status refuses it. CheckAccess
 * takes the parsed request and tests Host, Origin, token and body type in that order; the first
 * rule that fails gives the answer. No state is kept between calls, so CheckHead can be run again
 * on the same bytes plus whatever arrived since.
 */
#include "apps/orbcam/http_guard.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include <httplib.h>

namespace orbcam {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 0x7F can be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Compares without stopping at the first difference, so that the time taken tells nothing of the
// token.
bool SameSecret(std::string_view given, std::string_view secret) {
  // A wrong length is recorded here instead of returned early; the loop still runs over the whole
  // secret, with 0 standing in for bytes `given` lacks.
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < secret.size(); ++i)
    difference |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  return difference == 0;
}

}  // namespace

HeadCheck CheckHead(std::string_view bytes, size_t headLimit, size_t bodyLimit) {
  HeadCheck check;
  // The window bounds the search however much has arrived. A blank line must end within the limit:
  // with 16384, end + 4 == 16384 passes and 16385 is refused below.
  const size_t end = bytes.substr(0, headLimit + 4).find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > headLimit) {
    // Below the limit, status 0 with `complete` false asks the caller to read more.
    if (bytes.size() >= headLimit) check.status = 431;
    return check;
  }
  check.complete = true;
  check.headEnd = end + 4;
  // The declared body size, so that a body too large is refused before any of it is read.
  std::string_view head = bytes.substr(0, end + 2);
  size_t lines = 0;
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    // Skipped by position, since a request target can hold a colon and would pass for a header.
    if (lines++ == 0) continue;  // the request line
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    if (EqualNoCase(name, "transfer-encoding")) check.framed = true;
    if (!EqualNoCase(name, "content-length")) continue;
    check.framed = true;
    const std::string_view digits = Trim(line.substr(colon + 1));
    unsigned long long length = 0;
    const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The whole value must be digits: "12a", "-1" and an empty value give 400. A number too large
    // for the type still consumes all its digits, so it reaches the 413 branch. A later valid
    // length does not clear a status set here.
    if (digits.empty() || at != digits.data() + digits.size() || error == std::errc::invalid_argument) {
      check.status = 400;
    } else if (error == std::errc::result_out_of_range || length > bodyLimit) {
      check.status = 413;
    }
  }
  return check;
}

bool IsJsonContentType(std::string_view value) {
  // Without a semicolon, substr gets npos and keeps the whole value.
  const size_t semicolon = value.find(';');
  return EqualNoCase(Trim(value.substr(0, semicolon)), "application/json");
}

Refusal CheckAccess(const httplib::Request& request, const AccessRules& rules) {
  if (request.get_header_value_count("Host") != 1) return {403, "the request needs exactly one Host header"};
  const std::string host = request.get_header_value("Host");
  if (std::none_of(rules.hosts.begin(), rules.hosts.end(), [&](const std::string& h) { return EqualNoCase(h, host); }))
    return {403, "the Host header names another server"};
  const size_t origins = request.get_header_value_count("Origin");
  if (origins > 1 || (origins == 1 && !EqualNoCase(request.get_header_value("Origin"), "http://" + host)))
    return {403, "requests from other sites are refused"};
  const size_t tokens = request.get_param_value_count("token") + request.get_header_value_count("X-Orbcam-Token");
  // The query parameter wins when the header is sent too.
  const std::string given = request.has_param("token") ? request.get_param_value("token")
                                                       : request.get_header_value("X-Orbcam-Token");
  if (tokens == 0) return {403, "the token is missing: use the address orbcam serve printed"};
  if (!SameSecret(given, rules.token)) return {403, "the token is wrong: use the address orbcam serve printed"};
  if (request.method == "PATCH" || request.method == "PUT" || request.method == "POST") {
    // A Content-Length of 0 counts as no body; ConnectionStream::NextHead adds that header to
    // requests that declare no length, and they must not need a content type.
    const bool body = request.has_header("Transfer-Encoding") ||
                      (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
    if (body && !IsJsonContentType(request.get_header_value("Content-Type")))
      return {415, "the body must be application/json"};
  }
  return {};
}

std::string NewToken() {
  unsigned char random[16];
  size_t filled = 0;
  while (filled < sizeof random) {
    // getrandom may deliver fewer bytes or be interrupted, so the loop asks again for the rest.
    const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  std::string token;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

}  // namespace orbcam
