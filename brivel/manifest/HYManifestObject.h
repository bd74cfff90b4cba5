// One manifest as read: its version and required version, its sub-manifests,
// extras and CACHE entries with their directories, the data file's paths,
// and where it sits in its tree (set by the fetcher).
#pragma once

#include "brivel/model/HYObject.h"
#include "brivel/uri/HYURI.h"

class HYManifestObject : public HYObject {
  RT_CLASS(HYManifestObject, HYObject)
 public:
  rt::Ref<ns::String> mVersion;
  rt::Ref<ns::Array> mSubManifests;     // texts: relative paths
  rt::Ref<ns::Array> mExtras;           // texts: cache lines holding one are skipped
  rt::Ref<ns::Array> mCacheList;        // texts: the CACHE entries in order
  rt::Ref<ns::String> mDekRelativePath;  // begins with "/"
  rt::Ref<ns::String> mRequiredVersion;
  rt::Ref<ns::Array> mCacheDirs;        // texts: distinct directories of this manifest's entries
  rt::Ref<ns::String> mDownloadUrl;
  rt::Ref<ns::String> mDestDir;
  rt::Ref<HYURI> mBaseUri;
  rt::Ref<ns::String> mRelativePath;

 protected:
  // The base URI travels as its text in the dictionary, JSON and archive
  // forms, and is parsed back.
  rt::Id valueForArchive(std::string_view property, const rt::Id& value) const override;
  rt::Id valueFromArchive(std::string_view property, const rt::Id& stored) const override;
};
