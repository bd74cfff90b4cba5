// What the app binary makes sure of before it starts: a file or home that the
// person named but that cannot be used, or an API root that would send the
// credential in the clear, stops the start with one line naming the file or
// setting and the cause, instead of a run on defaults that seems to work.
//
// Each check answers nullopt when all is well, or that cause (without the
// program's name).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace startup_check {

// The app home (ns::Sandbox): made when missing, with its directories, each
// of which must take a new file. "home <path>: <cause>".
std::optional<std::string> home();

// The settings file: the one named on the command line, or else the home's
// settings.json when there is one. It is read now and must be a regular file
// of the user's, mode 0600 or stricter, holding one JSON object.
// "settings file <path>: <cause>".
std::optional<std::string> settingsFile(const std::optional<std::string>& path);

// The source of --events: standard input ("-"), or a file, FIFO or socket
// that can be opened for reading (a directory cannot). It is opened here,
// once, for the event channel to read (EventChannel::openSource: a FIFO
// without a writer does not hold the start); *fd is then the descriptor,
// the caller's to close unless it is standard input (0).
// "--events <path>: <cause>".
std::optional<std::string> eventsSource(const std::string& source, int* fd);

// A CA file named on the command line: readable, holding at least one
// PEM certificate and nothing that fails to parse as one.
// "--ca-file <path>: <cause>".
std::optional<std::string> certificateFile(const std::string& path);

// The setting api.base, from wherever it comes: an https URL with a host.
// "api.base from <origin> is not an https URL ...".
std::optional<std::string> apiBase();

// The setting webapp.scheme: http or https.
// "webapp.scheme from <origin> is neither http nor https".
std::optional<std::string> webAppScheme();

// What the app starts with although it may not be what the person meant,
// one line each: a key of the settings file that names no setting, and a
// web app loaded over plain http from a host that is not loopback (the page
// receives the shell profile and hands the app the user's token).
std::vector<std::string> warnings();

}  // namespace startup_check
