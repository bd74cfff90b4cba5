// The map address picker's search bar: a back button, the search field that
// holds the place name, and a close button. Laid out in the interface file
// "SearchView"; its buttons reach the picker through SearchViewDelegate.
#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

class SearchViewDelegate {
 public:
  virtual ~SearchViewDelegate() = default;
  virtual void backAction() = 0;
  virtual void closeAction() = 0;
};

class SearchView final : public ui::View {
  RT_CLASS(SearchView, ui::View)
 public:
  static constexpr const char* kInterfaceFile = "SearchView";

  // Outlets, connected by the interface file; the view tree owns the views.
  std::weak_ptr<ui::Button> backButton;
  std::weak_ptr<ui::Button> closeButton;
  std::weak_ptr<ui::TextField> inputTestField;
  // The picker; not owned.
  std::weak_ptr<SearchViewDelegate> delegate;

  // The bar's look: white, rounded, with a grey shadow.
  void awakeFromNib() override;
  // backAction: and closeAction:, the buttons' actions: passed to the
  // delegate.
  void backAction(const rt::Id& sender);
  void closeAction(const rt::Id& sender);
};
