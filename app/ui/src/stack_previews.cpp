#include "kj/ui/stack_previews.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QtConcurrent/QtConcurrentMap>

#include <poppler-qt6.h>

#include <mutex>

#include "kj/core/log.hpp"

namespace kj::ui {

namespace {

// Two stacks side by side, the thumbnail left of the file name and its counts.
constexpr QSize thumbnailBox(84, 56);
constexpr int columns = 2;
constexpr int rowHeight = 68;
constexpr int rowsShown = 4;
constexpr int fileRole = Qt::UserRole;
constexpr int thumbnailRole = Qt::UserRole + 1;

// Poppler's complaints about a file go to the log, not to the console.
void logPopplerMessage(const QString& message, const QVariant&) {
  logger("Poppler")->info("{}", message.toStdString());
}

}  // namespace

StackPreviews::StackPreviews(QWidget* parent) : QListWidget(parent), _opener(&QDesktopServices::openUrl) {
  static std::once_flag popplerLog;
  std::call_once(popplerLog, [] { Poppler::setDebugErrorFunction(&logPopplerMessage, QVariant()); });
  _renderer.setMaxThreadCount(1);
  setObjectName("stackPreviews");
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setIconSize(thumbnailBox);
  setGridSize(QSize(360, rowHeight));
  // Smaller than the body text: a file name and its counts beside each other in half the width.
  setStyleSheet("QListView { font-size: 12px; }");
  setWordWrap(true);
  setTextElideMode(Qt::ElideNone);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // At least one row of stacks; the rest scroll when the window is small.
  setMinimumHeight(rowHeight + 2 * frameWidth() + 24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(this, &QListWidget::itemDoubleClicked, this, &StackPreviews::open);
  connect(&_watcher, &QFutureWatcher<QImage>::resultReadyAt, this, [this](int index) {
    const QImage image = _watcher.resultAt(index);
    QListWidgetItem* shown = item(index);
    if (!shown || image.isNull()) return;
    shown->setIcon(QPixmap::fromImage(image));
    shown->setData(thumbnailRole, true);
  });
  connect(&_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
    if (!_watcher.isCanceled()) emit thumbnailsReady();
  });
}

void StackPreviews::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  // The room of the scroll bar is kept whether it shows or not, so the columns never change.
  const int room = contentsRect().width() - verticalScrollBar()->sizeHint().width() - 2;
  const int width = std::max(room / columns, thumbnailBox.width() * 3);
  if (gridSize().width() != width) setGridSize(QSize(width, rowHeight));
}

StackPreviews::~StackPreviews() {
  _watcher.cancel();
  _watcher.waitForFinished();
}

void StackPreviews::showStacks(const QStringList& files, const QStringList& lines) {
  _watcher.cancel();
  _watcher.waitForFinished();
  clear();
  if (files.isEmpty()) return;  // nothing to render, nothing to announce
  const QIcon placeholder = style()->standardIcon(QStyle::SP_FileIcon);
  for (qsizetype i = 0; i < files.size(); ++i) {
    // "file: counts" on two lines: the file name, then what is in it.
    QString text = i < lines.size() ? lines[i] : files[i];
    if (const qsizetype colon = text.indexOf(": "); colon > 0) text.replace(colon, 2, "\n");
    auto* shown = new QListWidgetItem(placeholder, text, this);
    shown->setData(fileRole, files[i]);
    shown->setToolTip(files[i]);
  }
  const QSize box = thumbnailBox * devicePixelRatio();
  _watcher.setFuture(
      QtConcurrent::mapped(&_renderer, files, [box](const QString& file) { return renderThumbnail(file, box); }));
}

QString StackPreviews::fileAt(int row) const {
  const QListWidgetItem* shown = item(row);
  return shown ? shown->data(fileRole).toString() : QString();
}

bool StackPreviews::hasThumbnail(int row) const {
  const QListWidgetItem* shown = item(row);
  return shown && shown->data(thumbnailRole).toBool();
}

QImage StackPreviews::renderThumbnail(const QString& file, QSize box) {
  const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(file);
  if (!document || document->isLocked() || document->numPages() < 1) return {};
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  const std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return {};
  const QSizeF points = page->pageSizeF();
  if (points.isEmpty()) return {};
  // Fitted into the box less the frame, keeping the page's proportions, and centred in the
  // box, so that the texts beside thumbnails of all shapes line up.
  const double scale = std::min((box.width() - 2) / points.width(), (box.height() - 2) / points.height());
  const QImage rendered = page->renderToImage(72.0 * scale, 72.0 * scale);
  if (rendered.isNull()) return {};
  QImage thumbnail(box, QImage::Format_ARGB32_Premultiplied);
  thumbnail.fill(Qt::transparent);
  QPainter painter(&thumbnail);
  const QPoint at((box.width() - rendered.width()) / 2, (box.height() - rendered.height()) / 2);
  painter.fillRect(QRect(at - QPoint(1, 1), rendered.size() + QSize(2, 2)), QColor(0x9e, 0x9e, 0x9e));
  painter.drawImage(at, rendered);
  return thumbnail;
}

void StackPreviews::open(QListWidgetItem* shown) { openPath(shown->data(fileRole).toString()); }

void StackPreviews::openPath(const QString& path) {
  if (!_opener(QUrl::fromLocalFile(path))) emit openFailed(path);
}

QSize StackPreviews::sizeHint() const {
  // The seven stacks of a week without scrolling; the frame and the theme's padding around them.
  return {QListWidget::sizeHint().width(), rowHeight * rowsShown + 2 * frameWidth() + 24};
}

QList<QAction*> StackPreviews::actionsFor(int row) {
  const QString file = fileAt(row);
  if (file.isEmpty()) return {};
  auto* openStack = new QAction("open de stack", this);
  connect(openStack, &QAction::triggered, this, [this, file] { openPath(file); });
  auto* openFolder = new QAction("open de map van de stack", this);
  connect(openFolder, &QAction::triggered, this, [this, file] { openPath(QFileInfo(file).absolutePath()); });
  return {openStack, openFolder};
}

void StackPreviews::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
    open(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void StackPreviews::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
  if (!index.isValid()) return;
  QMenu menu(this);
  const QList<QAction*> actions = actionsFor(index.row());
  menu.addActions(actions);
  menu.exec(event->globalPos());
  qDeleteAll(actions);
}

}  // namespace kj::ui
