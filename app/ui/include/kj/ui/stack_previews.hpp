#pragma once
// The stacks of the last "maak stacks" run on the home screen: each stack's first page as a
// thumbnail beside its summary line. The thumbnails are rendered with Poppler on worker threads,
// so the window stays responsive; a double-click or Enter opens the stack with the desktop's PDF
// viewer, and its context menu opens it or its folder.
#include <QFutureWatcher>
#include <QAction>
#include <QImage>
#include <QListWidget>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>

namespace kj::ui {

class StackPreviews : public QListWidget {
  Q_OBJECT
 public:
  // Opens a file as the desktop does; false when nothing could open it.
  using Opener = std::function<bool(const QUrl&)>;

  explicit StackPreviews(QWidget* parent = nullptr);
  // Renderings still running are waited for: they write into this widget's items.
  ~StackPreviews() override;

  // Shows these stacks (file and summary line each) in place of the ones before.
  void showStacks(const QStringList& files, const QStringList& lines);
  // Replaces the desktop's handler (tests record what would be opened).
  void setOpener(Opener opener) { _opener = std::move(opener); }
  QString fileAt(int row) const;
  // Opens a stack or a folder through the opener; openFailed when nothing could.
  void openPath(const QString& path);
  // The stack's own actions, as its context menu offers them: open it, open its folder.
  QList<QAction*> actionsFor(int row);
  // Whether the stack in this row shows its first page (else a file icon: not rendered yet, or
  // the file could not be rendered).
  bool hasThumbnail(int row) const;
  bool rendering() const { return _watcher.isRunning(); }

  // The first page of a PDF fitted into `box` pixels with a thin frame, centred on a transparent
  // image of the box's size; a null image when the file cannot be rendered. Safe on any thread.
  static QImage renderThumbnail(const QString& file, QSize box);

 signals:
  // Every thumbnail of the stacks shown is in (or could not be made).
  void thumbnailsReady();
  // A stack or folder could not be opened: no program for it, or it is gone.
  void openFailed(const QString& file);

 protected:
  // Two columns, whatever the width.
  void resizeEvent(QResizeEvent* event) override;
  // Enter opens the selected stack.
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Room for four rows of stacks when there is; the list scrolls when there is less.
  QSize sizeHint() const override;

 private:
  void open(QListWidgetItem* item);

  // One rendering thread: Poppler is not safe to render several documents at once in every
  // release, and a week has only seven thumbnails.
  QThreadPool _renderer;
  QFutureWatcher<QImage> _watcher;
  Opener _opener;
};

}  // namespace kj::ui
