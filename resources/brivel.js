// The container's page script: the page side of the native bridge.
//
// A page calls native code with ApiBridge.call(clz, method, args, callback):
// the call is queued as a message {"clz", "method", "args"} and, when the
// queue turns non-empty, a hidden iframe navigates to a "hynative://" URL.
// The container answers that signal by calling prepareProcessingMessages()
// and then fetchMessages() until it answers "", dispatching every message to
// its native handler. A handler answers with ApiBridge.onCallback(id, value),
// which calls the callback registered under that id. A handler may answer
// one call several times (a share reports every change of its state, a
// payment return can come twice), so a callback stays registered for the
// life of the page, except those of the container's own handlers that
// answer once, which are released with their answer.
//
// Bounds, so that a page that calls or logs in a loop cannot grow without
// end: at most MAX_PENDING calls wait in the queue and MAX_CALLBACKS
// callbacks wait for answers, a call's message is at most MAX_MESSAGE_BYTES
// (the container reads no larger fetch answer), and console lines are
// forwarded at most LOG_LINES_PER_SECOND. A call past a bound throws a
// RangeError to its caller; each kind of refusal is logged once per page.
// When MAX_CALLBACKS are kept, a new callback takes the place of the one
// answered longest ago, so a page that lives long and calls often goes on;
// only callbacks that never heard an answer make a call wait for room.
//
// ES5 only, so that it runs in the container's script engine and in browsers.
// Evaluating it twice changes nothing.
(function (global) {
  'use strict';
  if (global.WebViewJSBridge && typeof global.WebViewJSBridge === 'object') return;

  var SIGNAL_URL = 'hynative://__queue_has_message__/';
  // Messages handed over by one fetchMessages(); the container fetches again
  // until the queue is empty. A batch also ends before its text would pass
  // MAX_BATCH_BYTES, the container's limit on one fetch answer.
  var BATCH_SIZE = 50;
  var MAX_BATCH_BYTES = 16 * 1024 * 1024;
  var MAX_MESSAGE_BYTES = MAX_BATCH_BYTES - 2;  // room for the brackets
  var MAX_PENDING = 100000;
  var MAX_CALLBACKS = 100000;
  var LOG_LINES_PER_SECOND = 100;
  // The container's handlers that answer a call once: their callbacks go
  // with the answer.
  var ANSWERED_ONCE = {'ApiBridge.onBridgeInitComplete': true, 'jsBridgeClient.commonApi': true};

  // The queued messages, each already written as its JSON text: those not
  // yet fetched are queue[head] on. A fetch takes its batch from the front
  // in time proportional to the batch, however long the queue; the slots
  // fetched are dropped from the array once they are half of it.
  var queue = [];
  var head = 0;
  var callbacks = {};
  var callbackCount = 0;
  var releasedOnAnswer = {};  // ids whose callback goes with its first answer
  var nextCallbackId = 1;
  var refusalsLogged = {};
  var signalCount = 0;
  var signalFrame = null;
  var listeners = {pageScroll: [], hitPageBottom: []};

  function report(error) {
    try {
      if (global.console && global.console.error) global.console.error('brivel: ' + error);
    } catch (ignored) {}
  }

  function signal() {
    var doc = global.document;
    if (!doc) return;
    if (!signalFrame || !signalFrame.parentNode) {
      var parent = doc.body || doc.documentElement || doc;
      signalFrame = doc.createElement('iframe');
      signalFrame.style.display = 'none';
      parent.appendChild(signalFrame);
    }
    signalCount += 1;
    signalFrame.src = SIGNAL_URL + signalCount;
  }

  function pendingCount() {
    return queue.length - head;
  }

  function enqueue(message) {
    queue.push(message);
    if (pendingCount() === 1) signal();
  }

  // At most the UTF-8 length of a text: its exact length for a long text,
  // three bytes a unit for a short one (no walk over the common small
  // message).
  function bytesAtMost(text) {
    if (text.length * 3 <= MAX_MESSAGE_BYTES) return text.length * 3;
    var n = 0;
    for (var i = 0; i < text.length && n <= MAX_MESSAGE_BYTES; i++) {
      var c = text.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return n;
  }

  // A refused call: logged once per page for each kind (in the container's
  // log, as a JSLog call that no bound refuses), then thrown to the caller.
  function refuse(kind, text) {
    if (!Object.prototype.hasOwnProperty.call(refusalsLogged, kind)) {
      refusalsLogged[kind] = true;
      enqueue(JSON.stringify({clz: 'ApiBridge', method: 'JSLog', args: {msg: 'brivel: ' + text}}));
    }
    throw new RangeError('brivel: ' + text);
  }

  // The next batch, which leaves the queue.
  function takeBatch() {
    var end = head + 1;
    var bytes = bytesAtMost(queue[head]) + 2;
    var last = head + Math.min(pendingCount(), BATCH_SIZE);
    while (end < last) {
      var more = bytesAtMost(queue[end]) + 1;
      if (bytes + more > MAX_BATCH_BYTES) break;
      bytes += more;
      end += 1;
    }
    var batch = queue.slice(head, end);
    if (end === queue.length) {
      queue = [];
      head = 0;
      return batch;
    }
    for (var i = head; i < end; i++) queue[i] = undefined;
    head = end;
    if (head >= 1024 && head * 2 >= queue.length) {
      queue = queue.slice(head);
      head = 0;
    }
    return batch;
  }

  // Queues a call of a native handler. `args` is an object of named
  // arguments; a callback receives the handler's answer, and its numeric id
  // travels as the argument "callbackId". Answers the id (undefined when no
  // callback is given).
  //
  // The message is written out here, so a call whose arguments have no JSON
  // form (a cycle, a throwing toJSON) fails at once to its caller and never
  // enters the queue, where it would fail the whole batch it is fetched in.
  // The ids of kept callbacks in the order of their first answer.
  var answeredIds = [];
  var answeredFirst = 0;
  var answeredMark = {};
  function dropOldestAnswered() {
    while (answeredFirst < answeredIds.length) {
      var old = answeredIds[answeredFirst++];
      delete answeredMark[old];
      if (answeredFirst > 1024 && answeredFirst * 2 > answeredIds.length) {
        answeredIds = answeredIds.slice(answeredFirst);
        answeredFirst = 0;
      }
      if (Object.prototype.hasOwnProperty.call(callbacks, old)) {
        delete callbacks[old];
        callbackCount -= 1;
        return true;
      }
    }
    return false;
  }

  function call(clz, method, args, callback) {
    if (pendingCount() >= MAX_PENDING) {
      refuse('queue', 'call refused: ' + MAX_PENDING + ' calls are waiting for the container');
    }
    var withCallback = typeof callback === 'function';
    if (withCallback && callbackCount >= MAX_CALLBACKS && !dropOldestAnswered()) {
      refuse('callbacks', 'call refused: ' + MAX_CALLBACKS + ' callbacks are waiting for answers');
    }
    var message = {clz: String(clz), method: String(method), args: {}};
    // A text argument too long for any message is refused before the
    // message is written out.
    var units = 0;
    if (args && typeof args === 'object') {
      for (var key in args) {
        if (Object.prototype.hasOwnProperty.call(args, key)) {
          message.args[key] = args[key];
          if (typeof args[key] === 'string') units += args[key].length;
        }
      }
    }
    if (units > MAX_MESSAGE_BYTES) tooLarge();
    var id;
    if (withCallback) {
      id = nextCallbackId++;
      message.args.callbackId = id;
    }
    var text = JSON.stringify(message);
    if (text.length > MAX_MESSAGE_BYTES || bytesAtMost(text) > MAX_MESSAGE_BYTES) {
      text = null;
      tooLarge();
    }
    if (id !== undefined) {
      callbacks[id] = callback;
      callbackCount += 1;
      if (ANSWERED_ONCE[message.clz + '.' + message.method] === true) releasedOnAnswer[id] = true;
    }
    enqueue(text);
    return id;
  }

  function tooLarge() {
    refuse('size', 'call refused: its message is larger than ' + MAX_MESSAGE_BYTES + ' bytes');
  }

  var ApiBridge = {
    call: call,
    // Called by the container before every series of fetches: the number of
    // queued messages.
    prepareProcessingMessages: function () {
      return pendingCount();
    },
    // The text of a JSON array of the next queued messages, which leave the
    // queue; "" when it is empty.
    fetchMessages: function () {
      if (pendingCount() === 0) return '';
      return '[' + takeBatch().join(',') + ']';
    },
    // Called by the container with a callback id and, mostly, the answer.
    onCallback: function (id, value) {
      if (id === null || id === undefined || !Object.prototype.hasOwnProperty.call(callbacks, id)) return;
      var callback = callbacks[id];
      if (Object.prototype.hasOwnProperty.call(releasedOnAnswer, id)) {
        delete releasedOnAnswer[id];
        delete callbacks[id];
        callbackCount -= 1;
      } else if (!Object.prototype.hasOwnProperty.call(answeredMark, id)) {
        answeredMark[id] = true;
        answeredIds.push(id);
      }
      try {
        callback(value);
      } catch (e) {
        report(e);
      }
    }
  };

  function emit(type, event) {
    var list = listeners[type].slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](event);
      } catch (e) {
        report(e);
      }
    }
  }

  var originalLog = null;
  // Console lines forwarded in the current second.
  var logSecondStart = 0;
  var logSecondLines = 0;
  function mayForwardLine() {
    var now = new Date().getTime();
    if (now - logSecondStart >= 1000 || now < logSecondStart) {
      logSecondStart = now;
      logSecondLines = 0;
    }
    if (logSecondLines >= LOG_LINES_PER_SECOND) {
      if (!Object.prototype.hasOwnProperty.call(refusalsLogged, 'log')) {
        refusalsLogged.log = true;
        enqueue(JSON.stringify({clz: 'ApiBridge', method: 'JSLog', args: {
          msg: 'brivel: console lines not forwarded: more than ' + LOG_LINES_PER_SECOND + ' a second'}}));
      }
      return false;
    }
    logSecondLines += 1;
    return true;
  }
  function logText(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      if (a !== null && typeof a === 'object') {
        try { parts.push(JSON.stringify(a)); } catch (e) { parts.push(String(a)); }
      } else {
        parts.push(String(a));
      }
    }
    return parts.join(' ');
  }

  // Functions the container calls.
  var jsBridgeClient = {
    // Page log lines also go to the container's log.
    openJSLog: function () {
      if (originalLog || !global.console) return;
      var console = global.console;
      originalLog = console.log;
      console.log = function () {
        // A line the bounds refuse is not forwarded; the page's own
        // console still has it.
        if (mayForwardLine()) {
          try {
            call('ApiBridge', 'JSLog', {msg: logText(arguments)});
          } catch (refused) {}
        }
        if (typeof originalLog === 'function') return originalLog.apply(console, arguments);
      };
    },
    closeJSLog: function () {
      if (!originalLog) return;
      global.console.log = originalLog;
      originalLog = null;
    },
    onPageScroll: function (x, y, width, height) {
      emit('pageScroll', {x: x, y: y, width: width, height: height});
    },
    onHitPageBottom: function (y) {
      emit('hitPageBottom', {y: y});
    }
  };

  global.ApiBridge = ApiBridge;
  global.jsBridgeClient = jsBridgeClient;
  // The page's entry: calls, and listeners for "pageScroll" and
  // "hitPageBottom".
  global.WebViewJSBridge = {
    call: call,
    on: function (type, listener) {
      if (!Object.prototype.hasOwnProperty.call(listeners, type) || typeof listener !== 'function') return;
      if (listeners[type].indexOf(listener) < 0) listeners[type].push(listener);
    },
    off: function (type, listener) {
      if (!Object.prototype.hasOwnProperty.call(listeners, type)) return;
      var i = listeners[type].indexOf(listener);
      if (i >= 0) listeners[type].splice(i, 1);
    }
  };

  // Tells the container that the bridge is ready; its answer says whether
  // page log lines go to the container's log.
  call('ApiBridge', 'onBridgeInitComplete', {}, function (answer) {
    if (answer && answer.isOpenJSLog) jsBridgeClient.openJSLog(); else jsBridgeClient.closeJSLog();
  });
})(this);

// The page's XMLHttpRequest, run natively. Each request object forwards its
// calls with its numeric id to the native object "XMLHttpRequest" ("create",
// "open", "setRequestHeader", "overrideMimeType", "send", "abort"); native
// code answers with XMLHttpRequest.setProperties(properties), which moves
// the object to readyState 2 (status and headers) or 4 (the body as
// responseText), and ends a request with XMLHttpRequest.deleteObject(id),
// which the page hears as an error when no final answer came before. Every
// request is asynchronous. A GET with the header "cache-time" (seconds) may
// be answered from the container's cache.
(function (global) {
  'use strict';
  var bridge = global.ApiBridge;
  if (!bridge || typeof bridge.call !== 'function') return;
  if (global.XMLHttpRequest && global.XMLHttpRequest.brivelNative === true) return;

  var UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4;
  var has = Object.prototype.hasOwnProperty;
  // The objects that native code may still answer, by id.
  var live = {};
  var nextId = 1;

  function report(error) {
    try {
      if (global.console && global.console.error) global.console.error('brivel: ' + error);
    } catch (ignored) {}
  }

  function forward(method, args) {
    bridge.call('XMLHttpRequest', method, args);
  }

  function fire(xhr, type) {
    var event = {type: type, target: xhr, currentTarget: xhr};
    var handlers = [];
    if (typeof xhr['on' + type] === 'function') handlers.push(xhr['on' + type]);
    if (has.call(xhr._listeners, type)) handlers = handlers.concat(xhr._listeners[type]);
    for (var i = 0; i < handlers.length; i++) {
      try {
        handlers[i].call(xhr, event);
      } catch (e) {
        report(e);
      }
    }
  }

  // Ends a request without a response: DONE, then the event and loadend.
  function endWithout(xhr, type) {
    resetResponse(xhr);
    xhr.readyState = DONE;
    fire(xhr, 'readystatechange');
    fire(xhr, type);
    fire(xhr, 'loadend');
  }

  function resetResponse(xhr) {
    xhr.status = 0;
    xhr.statusText = '';
    xhr.responseText = '';
    xhr.response = xhr.responseType === 'json' ? null : '';
    xhr._responseHeaders = [];
  }

  // The page's own location, as the native side needs it for relative URLs.
  function pageLocation() {
    var loc = global.location || {};
    var href = String(loc.href || '');
    var hash = href.indexOf('#');
    return {
      scheme: String(loc.protocol || ''),
      host: String(loc.hostname || ''),
      port: String(loc.port || ''),
      href: href,
      referer: hash < 0 ? href : href.substring(0, hash)
    };
  }

  function XMLHttpRequest() {
    this._id = nextId++;
    this._listeners = {};
    this._method = null;
    this._mimeType = null;
    this._sent = false;
    this.readyState = UNSENT;
    this.responseType = '';
    this.timeout = 0;
    this.withCredentials = false;
    this.onreadystatechange = null;
    this.onload = null;
    this.onerror = null;
    this.onabort = null;
    this.onloadend = null;
    resetResponse(this);
  }

  var states = {UNSENT: UNSENT, OPENED: OPENED, HEADERS_RECEIVED: HEADERS_RECEIVED, LOADING: LOADING, DONE: DONE};
  for (var name in states) {
    if (has.call(states, name)) XMLHttpRequest[name] = XMLHttpRequest.prototype[name] = states[name];
  }

  XMLHttpRequest.prototype.open = function (method, url, async) {
    if (arguments.length > 2 && async === false) {
      throw new Error('InvalidAccessError: synchronous requests are not supported');
    }
    // A request in flight ends here; the native side cancels it when the
    // same id opens again.
    if (live[this._id] !== this) {
      live[this._id] = this;
      forward('create', {id: this._id});
    }
    this._method = method === undefined || method === null ? null : String(method);
    this._mimeType = null;
    this._sent = false;
    resetResponse(this);
    var loc = pageLocation();
    var navigator = global.navigator || {};
    var cookie = global.document && global.document.cookie ? String(global.document.cookie) : null;
    forward('open', {
      id: this._id,
      method: this._method,
      url: String(url),
      useragent: navigator.userAgent ? String(navigator.userAgent) : null,
      referer: loc.referer || null,
      cookie: cookie,
      scheme: loc.scheme,
      host: loc.host,
      port: loc.port,
      href: loc.href
    });
    this.readyState = OPENED;
    fire(this, 'readystatechange');
  };

  XMLHttpRequest.prototype.setRequestHeader = function (headerName, headerValue) {
    if (this.readyState !== OPENED || this._sent) throw new Error('InvalidStateError: the request is not open');
    forward('setRequestHeader', {id: this._id, headerName: String(headerName), headerValue: String(headerValue)});
  };

  XMLHttpRequest.prototype.overrideMimeType = function (mimeType) {
    if (this.readyState === LOADING || this.readyState === DONE) {
      throw new Error('InvalidStateError: the response has begun');
    }
    this._mimeType = String(mimeType);
  };

  XMLHttpRequest.prototype.send = function (body) {
    if (this.readyState !== OPENED || this._sent) throw new Error('InvalidStateError: the request is not open');
    this._sent = true;
    if (this._mimeType !== null) forward('overrideMimeType', {id: this._id, mimetype: this._mimeType});
    var args = {id: this._id};
    var method = this._method === null ? '' : this._method.toUpperCase();
    if (body !== undefined && body !== null && method !== 'GET' && method !== 'HEAD') args.data = String(body);
    forward('send', args);
  };

  XMLHttpRequest.prototype.abort = function () {
    if (!this._sent) return;
    this._sent = false;
    if (live[this._id] === this) {
      delete live[this._id];
      forward('abort', {id: this._id});
    }
    if (this.readyState === OPENED || this.readyState === HEADERS_RECEIVED || this.readyState === LOADING) {
      endWithout(this, 'abort');
    }
    this.readyState = UNSENT;
  };

  XMLHttpRequest.prototype.getResponseHeader = function (headerName) {
    var wanted = String(headerName).toLowerCase();
    var found = null;
    for (var i = 0; i < this._responseHeaders.length; i++) {
      var header = this._responseHeaders[i];
      if (header[0].toLowerCase() === wanted) found = found === null ? header[1] : found + ', ' + header[1];
    }
    return found;
  };

  XMLHttpRequest.prototype.getAllResponseHeaders = function () {
    var lines = [];
    for (var i = 0; i < this._responseHeaders.length; i++) {
      lines.push(this._responseHeaders[i][0].toLowerCase() + ': ' + this._responseHeaders[i][1]);
    }
    lines.sort();
    return lines.length ? lines.join('\r\n') + '\r\n' : '';
  };

  XMLHttpRequest.prototype.addEventListener = function (type, listener) {
    if (typeof listener !== 'function') return;
    var list = has.call(this._listeners, type) ? this._listeners[type] : (this._listeners[type] = []);
    if (list.indexOf(listener) < 0) list.push(listener);
  };

  XMLHttpRequest.prototype.removeEventListener = function (type, listener) {
    if (!has.call(this._listeners, type)) return;
    var i = this._listeners[type].indexOf(listener);
    if (i >= 0) this._listeners[type].splice(i, 1);
  };

  // Called by the container: properties of the request `properties.id` (a
  // number or its text).
  XMLHttpRequest.setProperties = function (properties) {
    if (!properties || typeof properties !== 'object') return;
    var id = String(properties.id);
    if (!has.call(live, id)) return;
    var xhr = live[id];
    var state = Number(properties.readyState);
    if (has.call(properties, 'status')) xhr.status = Number(properties.status);
    if (has.call(properties, 'statusText')) xhr.statusText = String(properties.statusText);
    if (properties.headers && typeof properties.headers === 'object') {
      xhr._responseHeaders = [];
      for (var headerName in properties.headers) {
        if (has.call(properties.headers, headerName)) {
          xhr._responseHeaders.push([headerName, String(properties.headers[headerName])]);
        }
      }
    }
    if (has.call(properties, 'responseText')) {
      xhr.responseText = String(properties.responseText);
      if (xhr.responseType === 'json') {
        try {
          xhr.response = JSON.parse(xhr.responseText);
        } catch (e) {
          xhr.response = null;
        }
      } else {
        xhr.response = xhr.responseText;
      }
    }
    if (state === DONE) {
      delete live[id];
      xhr._sent = false;
    }
    xhr.readyState = state;
    fire(xhr, 'readystatechange');
    if (state === DONE) {
      fire(xhr, 'load');
      fire(xhr, 'loadend');
    }
  };

  // Called by the container when it drops the request `id` (a number or its
  // text); before a final answer that is a network error.
  XMLHttpRequest.deleteObject = function (id) {
    id = String(id);
    if (!has.call(live, id)) return;
    var xhr = live[id];
    delete live[id];
    xhr._sent = false;
    if (xhr.readyState !== DONE && xhr.readyState !== UNSENT) endWithout(xhr, 'error');
  };

  XMLHttpRequest.brivelNative = true;
  global.XMLHttpRequest = XMLHttpRequest;
})(this);
