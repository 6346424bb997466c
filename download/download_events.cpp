#include "download/download_events.h"

namespace zelbrin {

// Turns each DownloadOutcome into the short English text shown for it, one case for every
// enumerator.
Text toText(DownloadOutcome outcome) {
    switch (outcome) {
        case DownloadOutcome::complete:
            return "complete";
        case DownloadOutcome::httpStatus:
            return "HTTP error status";
        case DownloadOutcome::connection:
            return "connection failed";
        case DownloadOutcome::timeout:
            return "timed out";
        case DownloadOutcome::fileError:
            return "file could not be written";
        case DownloadOutcome::stopped:
            return "stopped";
        case DownloadOutcome::lengthMismatch:
            return "length mismatch";
        case DownloadOutcome::notSupported:
            return "not supported";
        case DownloadOutcome::fileExists:
            return "file exists";
        case DownloadOutcome::internalError:
            return "internal error";
        case DownloadOutcome::busy:
            return "file in use by another download";
        case DownloadOutcome::untrustedCertificate:
            return "certificate not trusted";
        case DownloadOutcome::tooManyConnections:
            return "too many connections for one file";
    }
    // A value that names no enumerator, such as 13 cast from an int, falls through the switch and
    // reads "unknown".
    return "unknown";
}

}  // namespace zelbrin
