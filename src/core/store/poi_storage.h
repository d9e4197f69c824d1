#pragma once
// The user's points of interest and their groups, in poi_data/poi.db of the per-user folder.
// One connection per thread, no lock; every write is committed at once. No operation throws:
// a failing statement is answered with false / nullopt / an empty list (with *ok false) and
// its text is kept for last_error(); its changes are not committed.
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmar {

struct POI {
  qint64 id = 0;
  QString name;
  double lng = 0;  // WGS84 degrees
  double lat = 0;
  QString description;            // a NULL column reads as a null QString
  std::optional<qint64> group_id;  // none: in no group
  QString created_time;           // ISO-8601 local time
  QString updated_time;
  int visible = 1;
};

struct POIGroup {
  qint64 id = 0;
  QString name;
  QString created_time;
};

class POIStorage {
 public:
  // The per-user database (folder created when missing).
  POIStorage();
  // Another file, for tools that keep points elsewhere.
  explicit POIStorage(const QString& db_path);
  ~POIStorage();
  POIStorage(const POIStorage&) = delete;
  POIStorage& operator=(const POIStorage&) = delete;

  static QString default_db_path();
  const QString& db_path() const { return _db_path; }
  // Whether creating or migrating the tables worked; the failure text otherwise.
  bool ready() const { return _init_error.isEmpty(); }
  const QString& init_error() const { return _init_error; }
  // Text of the last failed operation (any thread).
  QString last_error() const;

  std::optional<qint64> add_group(const QString& name);
  bool update_group(qint64 group_id, const QString& new_name);
  // With delete_children the group's points go too, else they move to no group; one commit.
  bool delete_group(qint64 group_id, bool delete_children = false);
  QList<POIGroup> get_all_groups(bool* ok = nullptr);  // ordered by name

  std::optional<qint64> add(const QString& name, double lng, double lat, const QString& description = QString(""),
                            std::optional<qint64> group_id = std::nullopt);
  // Sets name, position, description, group and updated_time; visibility and creation stay.
  bool update(qint64 pid, const QString& name, double lng, double lat, const QString& description = QString(""),
              std::optional<qint64> group_id = std::nullopt);
  bool delete_poi(qint64 pid);  // "delete" is taken by the language
  QList<POI> get_all(bool* ok = nullptr);  // ordered by name
  std::optional<POI> get_by_id(qint64 pid, bool* ok = nullptr);
  bool move_poi_to_group(qint64 pid, std::optional<qint64> group_id);
  QList<qint64> get_visible_ids(bool* ok = nullptr);
  bool update_visible(qint64 pid, bool visible);

  // Closes the calling thread's connection; a later call from it opens a new one.
  void close();

 private:
  struct Impl;
  QString _db_path;
  QString _init_error;
  std::unique_ptr<Impl> _impl;
};

}  // namespace velmar
