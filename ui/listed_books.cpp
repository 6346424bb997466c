#include "ui/listed_books.h"

#include <vector>

namespace zelbrin {
namespace {

struct Listing {
    int firstRow = 0;
    BookInfo book;
};

// In the order listed, so firstRow never decreases. Only the window's thread uses it.
std::vector<Listing> listings;

const Listing* findListing(int row) {
    const Listing* found = nullptr;
    for (const Listing& listing : listings)
        if (listing.firstRow <= row) found = &listing;
    return found;
}

}  // namespace

void noteListing(int firstRow, const BookInfo& book) { listings.push_back({firstRow, book}); }

const BookInfo* listingOf(int row) {
    const Listing* listing = findListing(row);
    return listing ? &listing->book : nullptr;
}

int listingStart(int row) {
    const Listing* listing = findListing(row);
    return listing ? listing->firstRow : 0;
}

void forgetListings() {
    listings.clear();
    listings.shrink_to_fit();
}

}  // namespace zelbrin
