#pragma once
// The tray item. It shows the app icon when that loads; otherwise it keeps a title, as a menu-bar
// item would show text instead of an image, and draws the title's state into a fallback icon so
// that the tray still shows something.

#include <memory>

#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace orvelle::connection_app {

class StatusItem {
 public:
  // Loads the icon at iconPath, sized to 24 × 24; menu opens on either click. The item is shown.
  StatusItem(const QString& iconPath, QMenu* menu);
  ~StatusItem();

  bool hasImage() const { return hasImage_; }
  // Empty while the icon shows; "Orvelle Remote Control" at first without one.
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  QString toolTip() const;
  void setToolTip(const QString& text);

 private:
  void drawTitle();
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool hasImage_ = false;
  QString title_;
};

}  // namespace orvelle::connection_app
