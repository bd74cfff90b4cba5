#include "platform/web/webkit/loopback_peer.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace web::webkit {

namespace {

// The inode of the socket whose local port is `from` and remote port `to`,
// owned by this user; 0 when the table has none.
unsigned long socketInode(const char* table, uint16_t from, uint16_t to) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    auto port = [](const std::string& address) {
      size_t colon = address.rfind(':');
      return colon == std::string::npos ? -1L : std::strtol(address.c_str() + colon + 1, nullptr, 16);
    };
    if (port(local) == from && port(remote) == to && uid == ::getuid()) return inode;
  }
  return 0;
}

long parentOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long parent = 0;
  return rest >> state >> parent ? parent : 0;
}

// Every process below this one (not this one: it never connects to its own
// proxy).
std::vector<long> descendants() {
  std::multimap<long, long> children;  // parent -> child
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      if (long parent = parentOf(pid)) children.emplace(parent, pid);
    }
    ::closedir(proc);
  }
  std::vector<long> out{static_cast<long>(::getpid())};
  for (size_t i = 0; i < out.size(); ++i) {
    auto range = children.equal_range(out[i]);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  }
  out.erase(out.begin());
  return out;
}

bool isBelowThisProcess(long pid) {
  long self = ::getpid();
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid = parentOf(pid);
    if (pid == self) return true;
  }
  return false;
}

bool holdsSocket(long pid, unsigned long inode) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (!fds) return false;
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  char target[64];
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (wanted == target) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

bool loopbackPeerIsOurs(uint16_t peerPort, uint16_t localPort) {
  unsigned long inode = socketInode("/proc/self/net/tcp", peerPort, localPort);
  if (!inode) inode = socketInode("/proc/self/net/tcp6", peerPort, localPort);
  if (!inode) return false;
  // The process that connected last time (WebKit's network process) is
  // looked at first, and taken only while it is still below this one.
  static long last = 0;
  if (last > 0 && holdsSocket(last, inode) && isBelowThisProcess(last)) return true;
  for (long pid : descendants()) {
    if (holdsSocket(pid, inode)) {
      last = pid;
      return true;
    }
  }
  return false;
}

}  // namespace web::webkit
