#include "cli/service_requests.h"

#include "net/fetch.h"
#include "text/json_document.h"
#include "ui/shared_state.h"

namespace zelbrin::cli {

ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies) {
    FetchOptions options;
    options.method = method;
    // Only a matching cookie makes a "Cookie" header: without one the request is the window's.
    if (Text header = cookies.headerFor(url); !header.empty()) {
        options.cookies = std::move(header);
        options.autoMergeCookies = false;
    }
    ServiceAnswer answer;
    answer.body = fetchUrl(url, options);
    answer.status = options.status;
    return answer;
}

Text audioAddress(int bookId, std::string_view resId, const CookieJar& cookies) {
    // The window's lookup (chapterAudioAddress), which cannot take cookies.
    const Text url = serviceBase + "/ajax/path/4/" + numberToText(bookId) + "/" + Text(resId);
    JsonDocument answer;
    answer.parse(bytesToText(askService(url, 0, cookies).body));
    return answer.getText("data");
}

}  // namespace zelbrin::cli
