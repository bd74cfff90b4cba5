/*
 * Builds one shared offline view, made the first time sharedGetDateTime runs, with the main
 * screen's size. A white panel fills the screen below its top 20 points. A 180 by 200 box is
 * centred across it and holds a picture, a two-line label and a button. The button's touch-up
 * calls click by its registered name, and click forwards to the delegate only if the delegate
 * still exists.
 */
#include "app/startup/NetImageView.h"

#include "platform/dispatch/dispatch.h"

NetImageView::NetImageView(rt::Rect frame) : ui::View(frame) {}

rt::Ref<NetImageView> NetImageView::sharedGetDateTime() {
  static dispatch::OnceFlag flag;
  static rt::Ref<NetImageView>* shared = nullptr;
  // dispatch::once runs the block a single time even when callers race, so every caller gets the
  // same view.
  dispatch::once(flag, [] {
    auto view = std::make_shared<NetImageView>(ui::Screen::main()->bounds());
    view->build();
    // The Ref is heap-allocated and never freed, so the view is not destroyed with the function's
    // statics at exit.
    shared = new rt::Ref<NetImageView>(view);  // kept for the life of the process
  });
  return *shared;
}

void NetImageView::build() {
  const rt::Size screen = ui::Screen::main()->bounds().size;
  const double W = screen.width, H = screen.height;

  // The view's own background stays clear: the top 20 points show what lies
  // beneath.
  bigView_ = std::make_shared<ui::View>(rt::Rect{{0, 20}, {W, H - 20}});
  bigView_->setBackgroundColor(ui::Color::white());
  addSubview(bigView_);

  // Centred horizontally: on a 375-point-wide screen x is (375 - 180) / 2 = 97.5, and the box
  // starts 100 points down the panel.
  getView_ = std::make_shared<ui::View>(rt::Rect{{(W - 180) / 2, 100}, {180, 200}});
  bigView_->addSubview(getView_);

  imageView_ = std::make_shared<ui::ImageView>(rt::Rect{{43, 10}, {100, 100}});
  imageView_->setImage(ui::Image::imageNamed(kImageName));
  getView_->addSubview(imageView_);

  labelTop_ = std::make_shared<ui::Label>(rt::Rect{{15, 120}, {160, 50}});
  labelTop_->setText(kLabelText);
  labelTop_->setNumberOfLines(2);
  labelTop_->setTextAlignment(ui::TextAlignment::Center);
  getView_->addSubview(labelTop_);

  jiaZaiButton_ = ui::Button::buttonWithType(ui::ButtonType::System);
  jiaZaiButton_->setFrame(rt::Rect{{23, 155}, {140, 40}});
  jiaZaiButton_->setTitle(std::string(kButtonTitle), ui::kControlStateNormal);
  jiaZaiButton_->setTitleColor(ui::Color::black(), ui::kControlStateNormal);
  jiaZaiButton_->setAccessibilityIdentifier(kButtonIdentifier);
  // The action is given by the string "click", which is the name the class registration below
  // exposes for click.
  jiaZaiButton_->addTarget(self(), "click", ui::kControlEventTouchUpInside);
  getView_->addSubview(jiaZaiButton_);
}

void NetImageView::click() {
  // lock() yields null once the delegate has been released; the tap then does nothing.
  if (auto delegate = delegate_.lock()) delegate->choangXinJiaZai();
}

// Registers the class so that the shared instance, the subviews and the button's action can be
// looked up by name.
RT_DEFINE_CLASS(NetImageView, [](rt::ClassBuilder<NetImageView>& b) {
  b.classMethod("sharedGetDateTime", &NetImageView::sharedGetDateTime);
  b.method("bigView", &NetImageView::bigView);
  b.method("getView", &NetImageView::getView);
  b.method("labelTop", &NetImageView::labelTop);
  b.method("jiaZaiButton", &NetImageView::jiaZaiButton);
  b.method("click", &NetImageView::click);
})
