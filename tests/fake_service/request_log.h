// Reading back the request log FakeService::logRequestsTo writes.
#pragma once

#include <string>
#include <vector>

namespace zelbrin::fake_service {

struct LoggedRequest {
    double began = 0;  // seconds since the service started
    double ended = 0;
    int connection = 0;  // numbered 1, 2, ... in the order the service accepted them
    std::string method;
    std::string target;
    std::string range;  // the Range header without "bytes=" ("0-1048575"); "" for none
    std::string methodAndTarget() const { return method + " " + target; }
};

// Every request in the log at `path`, in the order the requests began. The file holds them in the
// order their answers ended, and a client that asks again as soon as an answer arrives may see
// its next request logged before the one it waited for: the line goes out after the answer.
std::vector<LoggedRequest> readRequestLog(const std::string& path);

// "<method> <target>" of each request in the log whose target starts with `prefix`, in the order
// the requests began.
std::vector<std::string> loggedRequests(const std::string& path, const std::string& prefix);

}  // namespace zelbrin::fake_service
