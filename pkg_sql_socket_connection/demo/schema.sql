-- The part of the media asset database that the order lookup reads, for SQLite.
-- Column names and meanings follow the production database; types are SQLite's.
PRAGMA foreign_keys = ON;

-- Folders of the media volume; FolderPath is relative to the volume root and ends with "/".
CREATE TABLE Folders (
  FolderID        INTEGER PRIMARY KEY,
  FolderParentID  INTEGER REFERENCES Folders(FolderID),
  FolderName      TEXT NOT NULL,
  FolderPath      TEXT NOT NULL
);

-- Card files; MediaFilename lies in the folder MediaFolderID.
CREATE TABLE Media (
  MediaID          INTEGER PRIMARY KEY,
  MediaCustomerID  INTEGER NOT NULL,
  MediaFolderID    INTEGER NOT NULL REFERENCES Folders(FolderID),
  MediaFilename    TEXT NOT NULL,
  MediaCreated     DATETIME
);

-- User field values of media; user field 2953 holds a card's print quantity ("oplage") as text.
CREATE TABLE Userfielditems (
  UserfielditemID           INTEGER PRIMARY KEY,
  UserfielditemMediaID      INTEGER NOT NULL REFERENCES Media(MediaID),
  UserfielditemUserfieldID  INTEGER NOT NULL,
  UserfielditemValue        TEXT
);

-- Orders; OrderRootFolder is the order's folder below the volume root.
CREATE TABLE Orders (
  OrderID            INTEGER PRIMARY KEY,
  OrderCollectionID  INTEGER,
  OrderCustomerID    INTEGER NOT NULL,
  OrderNumber        TEXT NOT NULL,
  OrderName          TEXT NOT NULL,
  OrderRootFolder    TEXT NOT NULL,
  OrderDate          DATETIME
);

CREATE INDEX MediaByFolder ON Media(MediaFolderID);
CREATE INDEX UserfielditemsByMedia ON Userfielditems(UserfielditemMediaID);
