// UsedCellIterator: the iterator of the registries' hash maps (flathashmap.h, densehashmap.h),
// which keep their items in an array of cells, each an item and whether it is in use: it walks
// the array from a cell to its end and passes over the cells not in use. A forward iterator; a
// mutable one converts to a constant one, as those of the standard containers do.
#ifndef RAZUZOZEDERAD_USEDCELLITERATOR_H
#define RAZUZOZEDERAD_USEDCELLITERATOR_H

#include <cstddef>
#include <iterator>
#include <type_traits>

// Cell: a struct with the members item (of type Item) and used (bool).
template <class Cell, class Item, bool Constant>
class UsedCellIterator {
  using CellPointer = std::conditional_t<Constant, const Cell*, Cell*>;

 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  using reference = std::conditional_t<Constant, const value_type&, value_type&>;
  using pointer = std::conditional_t<Constant, const value_type*, value_type*>;

  UsedCellIterator() = default;
  UsedCellIterator(CellPointer cell, CellPointer end) : cell(cell), end(end) { SkipUnused(); }
  template <bool Mutable, class = std::enable_if_t<Constant && !Mutable>>
  UsedCellIterator(const UsedCellIterator<Cell, Item, Mutable>& other)  // NOLINT: implicit
      : cell(other.cell), end(other.end) {}

  reference operator*() const { return cell->item; }
  pointer operator->() const { return &cell->item; }
  UsedCellIterator& operator++() {
    ++cell;
    SkipUnused();
    return *this;
  }
  bool operator==(const UsedCellIterator& other) const { return cell == other.cell; }
  bool operator!=(const UsedCellIterator& other) const { return cell != other.cell; }

 private:
  friend class UsedCellIterator<Cell, Item, !Constant>;

  void SkipUnused() {
    while (cell != end && !cell->used)
      ++cell;
  }

  CellPointer cell = nullptr;
  CellPointer end = nullptr;
};

#endif  // RAZUZOZEDERAD_USEDCELLITERATOR_H
