// The container web view's progress protocol. Both operations are optional
// and are called by name, only on a delegate that answers them:
//   "webView:identifierForInitialRequest:" (HYWebView, NSURLRequest): a
//     resource request is starting;
//   "webView:didReceiveResourceNumber:totalResources:" (HYWebView, completed
//     count, total count; 32-bit signed): a resource request has ended.
#pragma once

inline constexpr const char* kHYWebViewProgressDelegateProtocol = "HYWebViewProgressDelegate";
inline constexpr const char* kHYIdentifierForInitialRequestOperation = "webView:identifierForInitialRequest:";
inline constexpr const char* kHYDidReceiveResourceNumberOperation = "webView:didReceiveResourceNumber:totalResources:";
