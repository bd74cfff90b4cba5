/*
 * Keeps one optional root path for web content, starting at the home directory joined with
 * "Documents"; after a nil is set, the next read restores that default.
 */
#include "brivel/files/HYWebPath.h"

#include "brivel/files/HYUtilFile.h"
#include "platform/foundation/sandbox.h"

HYWebPath::HYWebPath() : m_rootPath(defaultRootPath()) {}

std::string HYWebPath::defaultRootPath() { return HYUtilFile::joinPath(ns::Sandbox::home(), "Documents"); }

void HYWebPath::setRootPath(std::optional<std::string> rootPath) { m_rootPath = std::move(rootPath); }

std::string HYWebPath::getRootPath() {
  if (!m_rootPath) m_rootPath = defaultRootPath();
  return *m_rootPath;
}

RT_DEFINE_CLASS_PLAIN(HYWebPath)
