// The container's page script: the page side of the native bridge.
//
// A page calls native code with ApiBridge.call(clz, method, args, callback):
// the call is queued as a message {"clz", "method", "args"} and, when the
// queue turns non-empty, a hidden iframe navigates to a "hynative://" URL.
// The container answers that signal by calling prepareProcessingMessages()
// and then fetchMessages() until it answers "", dispatching every message to
// its native handler. A handler answers with ApiBridge.onCallback(id, value),
// which calls the callback registered under that id; a handler may answer
// one call several times (a share reports every change of its state), so
// the callback stays registered for the life of the page.
//
// ES5 only, so that it runs in the container's script engine and in browsers.
// Evaluating it twice changes nothing.
(function (global) {
  'use strict';
  if (global.WebViewJSBridge && typeof global.WebViewJSBridge === 'object') return;

  var SIGNAL_URL = 'hynative://__queue_has_message__/';
  // Messages handed over by one fetchMessages(); the container fetches again
  // until the queue is empty.
  var BATCH_SIZE = 50;

  // The queued messages, each already written as its JSON text.
  var queue = [];
  var callbacks = {};
  var nextCallbackId = 1;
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

  function enqueue(message) {
    queue.push(message);
    if (queue.length === 1) signal();
  }

  // Queues a call of a native handler. `args` is an object of named
  // arguments; a callback receives the handler's answer, and its numeric id
  // travels as the argument "callbackId". Answers the id (undefined when no
  // callback is given).
  //
  // The message is written out here, so a call whose arguments have no JSON
  // form (a cycle, a throwing toJSON) fails at once to its caller and never
  // enters the queue, where it would fail the whole batch it is fetched in.
  function call(clz, method, args, callback) {
    var message = {clz: String(clz), method: String(method), args: {}};
    if (args && typeof args === 'object') {
      for (var key in args) {
        if (Object.prototype.hasOwnProperty.call(args, key)) message.args[key] = args[key];
      }
    }
    var id;
    if (typeof callback === 'function') {
      id = nextCallbackId++;
      message.args.callbackId = id;
    }
    var text = JSON.stringify(message);
    if (id !== undefined) callbacks[id] = callback;
    enqueue(text);
    return id;
  }

  var ApiBridge = {
    queue: queue,
    call: call,
    // Called by the container before every series of fetches.
    prepareProcessingMessages: function () {
      return queue.length;
    },
    // The text of a JSON array of the next queued messages, which leave the
    // queue; "" when it is empty.
    fetchMessages: function () {
      if (queue.length === 0) return '';
      return '[' + queue.splice(0, BATCH_SIZE).join(',') + ']';
    },
    // Called by the container with a callback id and, mostly, the answer.
    onCallback: function (id, value) {
      if (id === null || id === undefined || !Object.prototype.hasOwnProperty.call(callbacks, id)) return;
      var callback = callbacks[id];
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
        call('ApiBridge', 'JSLog', {msg: logText(arguments)});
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
