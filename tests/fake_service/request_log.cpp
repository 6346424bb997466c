/*
 * Parses the request log the service writes, one whitespace-separated line per request, into
 * LoggedRequest records ordered by start time. loggedRequests builds on readRequestLog, keeping
 * only targets with a given prefix.
 */
#include "request_log.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zelbrin::fake_service {

std::vector<LoggedRequest> readRequestLog(const std::string& path) {
    std::vector<LoggedRequest> requests;
    std::ifstream log(path);
    // A line that lacks any of the five leading fields is skipped. The range field is optional,
    // and "-" stands for no range.
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        LoggedRequest request;
        if (fields >> request.began >> request.ended >> request.connection >> request.method >>
            request.target) {
            if (fields >> request.range && request.range == "-") request.range.clear();
            requests.push_back(std::move(request));
        }
    }
    // The sort is stable, so requests with equal start times keep the order they had in the file.
    std::stable_sort(
        requests.begin(), requests.end(),
        [](const LoggedRequest& a, const LoggedRequest& b) { return a.began < b.began; });
    return requests;
}

std::vector<std::string> loggedRequests(const std::string& path, const std::string& prefix) {
    std::vector<std::string> requests;
    for (const LoggedRequest& request : readRequestLog(path)) {
        // rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix keeps every request.
        if (request.target.rfind(prefix, 0) == 0) requests.push_back(request.methodAndTarget());
    }
    return requests;
}

}  // namespace zelbrin::fake_service
