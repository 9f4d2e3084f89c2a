#pragma once
// What the HTTP tests ask of a request: the reason it failed with, and how long it took.

#include <gtest/gtest.h>

#include <chrono>

#include "net/HttpClient.h"

namespace tovu::test {

// Runs the request and returns the reason it failed with; fails the test when it succeeds.
inline net::HttpErrorReason failureOf(net::HttpClient& client, bool head = false) {
  try {
    head ? client.head() : client.get();
  } catch (const net::HttpError& e) {
    return e.reason();
  }
  ADD_FAILURE() << "the request succeeded";
  return net::HttpErrorReason::Io;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tovu::test
