#pragma once
// Every built-in source's host at a loopback fake, so that no page, job or benchmark reaches
// beyond this machine; the state map over plain http, as the fakes speak no TLS.
#include <QString>

#include "core/catalog/map_source.h"
#include "utils/settings.h"

namespace velmar::test {

inline constexpr const char* kBuiltinSourceHostKeys[] = {
    source_settings::kHostTencent, source_settings::kHostAmapRoad, source_settings::kHostAmapImagery,
    source_settings::kHostBingChina, source_settings::kHostTianditu};

// As settings overrides: the hosts become 127.0.0.1:`port`.
inline void point_builtin_sources_at(int port) {
  const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
  for (const char* key : kBuiltinSourceHostKeys) settings::set_override(key, host);
  settings::set_override(source_settings::kSchemeTianditu, QStringLiteral("http"));
}

}  // namespace velmar::test
