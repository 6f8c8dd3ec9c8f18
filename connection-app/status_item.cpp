#include "status_item.h"

#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace orvelle::connection_app {

namespace {

constexpr int kIconSize = 24;

}  // namespace

StatusItem::StatusItem(const QString& iconPath, QMenu* menu)
    : tray_(std::make_unique<QSystemTrayIcon>()) {
  QPixmap image(iconPath);
  hasImage_ = !image.isNull();
  if (hasImage_) {
    tray_->setIcon(
        QIcon(image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  } else {
    title_ = "Orvelle Remote Control";
    drawTitle();
  }
  tray_->setToolTip("Orvelle Remote Control");
  tray_->setContextMenu(menu);
  // A menu-bar item opens its menu on a plain click too.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu,
                   [menu](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                   });
  tray_->show();
}

StatusItem::~StatusItem() = default;

void StatusItem::setTitle(const QString& title) {
  title_ = title;
  if (!hasImage_) drawTitle();
}

QString StatusItem::toolTip() const { return tray_->toolTip(); }

void StatusItem::setToolTip(const QString& text) { tray_->setToolTip(text); }

// A tray has room for an icon only: draw the state mark that ends the title (● or ○), or the
// product's initial while the title carries none.
void StatusItem::drawTitle() {
  QString mark = title_.endsWith(u"●") || title_.endsWith(u"○") ? title_.right(1) : "O";
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(48, 48, 48));  // readable on light and dark trays alike
  painter.drawRoundedRect(pixmap.rect(), 5, 5);
  QFont font = painter.font();
  font.setPixelSize(kIconSize - 4);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, mark);
  painter.end();
  tray_->setIcon(QIcon(pixmap));
}

}  // namespace orvelle::connection_app
