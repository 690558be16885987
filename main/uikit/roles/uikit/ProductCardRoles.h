// The roles a list model fills for the library grids' cards (ProductCard.h draws them). Kept apart
// from the widgets so that QtCore list models can name them.
#pragma once

#include <Qt>

namespace kestrava::ProductCard {

enum Role {
    // Qt::DisplayRole holds the title; Qt::ToolTipRole the tooltip (the title when absent).
    ThumbURLRole = Qt::UserRole + 100, // QUrl of the picture, absent when the item has none
    ThumbImageRole,                    // QImage once the grid has loaded the picture
    ProgressRole,                      // double 0…1 while downloading, absent otherwise
    SelectedRole,                      // bool: draw the accent border
    ErrorRole,                         // QString: why the last download failed; absent otherwise
    ThumbFailedRole,                   // bool: the picture could not be loaded (the placeholder shows)
};

} // namespace kestrava::ProductCard
