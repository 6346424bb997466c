// The book each row of the chapter list was listed under. Rows are only ever appended, so a
// lookup made while a download runs lists another book below the rows of the first one; the
// download sequence asks here, row by row, for the book's id (to resolve the chapter's audio)
// and its name (the folder the chapter goes to).
#pragma once

#include "ui/shared_state.h"

namespace zelbrin {

// Rows from `firstRow` on belong to a copy of `book`, up to the next listing.
void noteListing(int firstRow, const BookInfo& book);
// The book row `row` was listed under; nullptr for a row no lookup listed.
const BookInfo* listingOf(int row);
// The first row of the listing that holds `row`; 0 for a row no lookup listed.
int listingStart(int row);
void forgetListings();

}  // namespace zelbrin
