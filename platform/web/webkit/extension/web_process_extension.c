/* The WebKit engine's web process extension: sends every http(s) request
 * of a page's resources to the host, whose URL-loading system answers it.
 *
 * WebKit lets the host answer its own URI schemes but not "http", so each
 * http(s) request is renamed to the matching host scheme ("wvhttp",
 * "wvhttps": the same URL with "wv" before its scheme), which keeps its
 * method, headers and body; the host turns it back into the original
 * request. These requests are not renamed:
 *  - the document the host hands the page itself (WebKit asks for it under
 *    the page's URL with nothing but an Accept header, and answers it from
 *    the text it was given);
 *  - a frame's document, a script or a cross-origin fetch or
 *    XMLHttpRequest over http, which WebKit loads itself through the host's
 *    loopback proxy, so that the frame (or worker) keeps its URL and origin,
 *    a script's errors are placed at its own URL and WebKit applies the
 *    access-control rules with the page's credentials mode; the request is
 *    marked with the host's token and the page's id, by which the proxy
 *    knows it.
 * A navigation of the main frame ("Sec-Fetch-Dest: document") is renamed
 * too: the host ends it with an error, which keeps the page shown, and
 * loads the request itself (cancelling it here would show an empty page). */
#include <string.h>
#include <webkit/webkit-web-process-extension.h>

/* The host's token for its proxy (the initialization data). */
static char* frame_token = NULL;

/* The destinations loaded through the proxy. */
static gboolean is_proxied(const char* dest) {
  static const char* const proxied[] = {"iframe", "frame", "script", "worker", "sharedworker"};
  for (size_t i = 0; dest && i < G_N_ELEMENTS(proxied); i++)
    if (strcmp(dest, proxied[i]) == 0) return TRUE;
  return FALSE;
}

/* Whether a request names another origin than its URL's in its Origin
 * header (a cross-origin request in "cors" mode). */
static gboolean is_cross_origin(const char* uri, SoupMessageHeaders* headers) {
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (!origin) return FALSE;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
  if (!parsed) return TRUE;
  char* own = g_uri_get_port(parsed) > 0
                  ? g_strdup_printf("%s://%s:%d", g_uri_get_scheme(parsed), g_uri_get_host(parsed), g_uri_get_port(parsed))
                  : g_strdup_printf("%s://%s", g_uri_get_scheme(parsed), g_uri_get_host(parsed));
  gboolean cross = g_ascii_strcasecmp(own, origin) != 0;
  g_free(own);
  g_uri_unref(parsed);
  return cross;
}

static gboolean is_http(const char* uri) {
  return g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0;
}

static gboolean send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                             gpointer data) {
  (void)data;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !is_http(uri)) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : NULL;
  if (frame_token && g_ascii_strncasecmp(uri, "http://", 7) == 0 &&
      (is_proxied(dest) || (dest && strcmp(dest, "empty") == 0 && is_cross_origin(uri, headers)))) {
    char* mark = g_strdup_printf("%s:%" G_GUINT64_FORMAT, frame_token, webkit_web_page_get_id(page));
    soup_message_headers_replace(headers, "X-Wv-Frame", mark);
    g_free(mark);
    return FALSE;
  }
  const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : NULL;
  const char* page_uri = webkit_web_page_get_uri(page);
  if (!dest && !redirected && accept && g_str_has_prefix(accept, "text/html") && page_uri &&
      strcmp(page_uri, uri) == 0)
    return FALSE;
  char* renamed = g_strconcat("wv", uri, NULL);
  webkit_uri_request_set_uri(request, renamed);
  g_free(renamed);
  return FALSE;
}

static void page_created(WebKitWebProcessExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "send-request", G_CALLBACK(send_request), NULL);
}

G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                                            GVariant* data);

G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                                            GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) frame_token = g_variant_dup_string(data, NULL);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), NULL);
}
