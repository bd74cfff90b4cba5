/* The WebKit engine's web process extension: marks every http(s) request
 * of a page with the host's secret and the page's id ("X-Wv-Page:
 * <secret>:<page id>"). WebKit sends all of them to the host's loopback
 * proxy (its network session's proxy), which knows by the mark that the
 * request is this process's WebKit's and which page made it, and answers it
 * through that page's web view. Nothing else is changed: the request keeps
 * its URL, method, headers and body, and WebKit does its own navigation,
 * history, content handling and origins. */
#include <string.h>
#include <webkit/webkit-web-process-extension.h>

/* The host's secret (the initialization data). */
static char* secret = NULL;

static gboolean is_http(const char* uri) {
  return g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0;
}

static gboolean send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                             gpointer data) {
  (void)redirected;
  (void)data;
  const char* uri = webkit_uri_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!secret || !uri || !headers || !is_http(uri)) return FALSE;
  char* mark = g_strdup_printf("%s:%" G_GUINT64_FORMAT, secret, webkit_web_page_get_id(page));
  soup_message_headers_replace(headers, "X-Wv-Page", mark);
  g_free(mark);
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
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) secret = g_variant_dup_string(data, NULL);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), NULL);
}
