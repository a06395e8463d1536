// "Artists": every artist, A–Z or by number of songs, each opening the artist's page.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/library/library_page.h"

namespace hv {

class LazyGrid;

/// The order button at the end of the title bar shows the order in effect; pressing it
/// stores the other order and shows the list from its first row. Loop thread only.
class ArtistsPage : public LibraryPage {
 public:
  static constexpr const char* kTitle = "Artists";
  static constexpr const char* kAlphabetical = "A\u2013Z";
  static constexpr const char* kMostSongs = "Most songs";

  explicit ArtistsPage(AppServices& services);
  ~ArtistsPage() override;

  bool alphabetical() const { return _alphabetical; }
  LazyGrid& list() { return *_list; }
  Gtk::Button& orderButton() { return *_order; }

 protected:
  bool refresh(const LibraryIndex& index) override;

 private:
  void _toggleOrder();
  void _showOrder();

  bool _alphabetical;
  Gtk::Button* _order;
  Gtk::Image* _orderIcon = nullptr;
  Gtk::Label* _orderLabel = nullptr;
  LazyGrid* _list = nullptr;
  std::shared_ptr<const std::vector<std::string>> _artists;
};

}  // namespace hv
