/*
 * Registers the manifest's properties with the runtime and converts the base URI for the
 * dictionary, JSON and archive forms: valueForArchive turns an HYURI into the text its components
 * build, and valueFromArchive parses stored text back into an HYURI.
 */
#include "brivel/manifest/HYManifestObject.h"

RT_DEFINE_CLASS(HYManifestObject, [](rt::ClassBuilder<HYManifestObject>& b) {
  b.property("mVersion", &HYManifestObject::mVersion);
  b.property("mSubManifests", &HYManifestObject::mSubManifests);
  b.property("mExtras", &HYManifestObject::mExtras);
  b.property("mCacheList", &HYManifestObject::mCacheList);
  b.property("mDekRelativePath", &HYManifestObject::mDekRelativePath);
  b.property("mRequiredVersion", &HYManifestObject::mRequiredVersion);
  b.property("mCacheDirs", &HYManifestObject::mCacheDirs);
  b.property("mDownloadUrl", &HYManifestObject::mDownloadUrl);
  b.property("mDestDir", &HYManifestObject::mDestDir);
  b.property("mBaseUri", &HYManifestObject::mBaseUri);
  b.property("mRelativePath", &HYManifestObject::mRelativePath);
})

rt::Id HYManifestObject::valueForArchive(std::string_view property, const rt::Id& value) const {
  if (property == "mBaseUri") {
    auto uri = ns::as<HYURI>(value);
    // A value that is not an HYURI passes through unchanged.
    if (!uri) return value;
    auto text = uri->components()->buildString();
    // Components that build no text give nil, and the dictionary form then leaves the base URI
    // out.
    return text ? rt::Id(ns::str(*text)) : nullptr;
  }
  return value;
}

rt::Id HYManifestObject::valueFromArchive(std::string_view property, const rt::Id& stored) const {
  if (property == "mBaseUri") {
    // A stored value that is not text passes through as it is.
    if (auto text = ns::as<ns::String>(stored)) return HYURI::parse(text->utf8());
  }
  return stored;
}
