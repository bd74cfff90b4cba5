#include "platform/web/page_prelude.h"

namespace web::detail {

// ES5, so that Duktape runs it.
const char* const kPagePrelude = R"JS((function (native, global) {
  'use strict';
  var own = Object.prototype.hasOwnProperty;

  function hidden(obj, name, value) {
    Object.defineProperty(obj, name, {value: value, writable: true, enumerable: false, configurable: true});
  }
  function accessor(obj, name, get, set) {
    Object.defineProperty(obj, name, {get: get, set: set, enumerable: true, configurable: true});
  }
  function report(e) {
    try { native.reportError(e); } catch (ignored) {}
  }

  // ---- events
  function listenersOf(target, type) {
    if (!own.call(target, '__listeners')) hidden(target, '__listeners', {});
    var all = target.__listeners;
    if (!own.call(all, type)) all[type] = [];
    return all[type];
  }
  function addEventListener(type, listener) {
    if (typeof listener !== 'function' && !(listener && typeof listener.handleEvent === 'function')) return;
    var list = listenersOf(this, String(type));
    if (list.indexOf(listener) < 0) list.push(listener);
  }
  function removeEventListener(type, listener) {
    var list = listenersOf(this, String(type));
    var i = list.indexOf(listener);
    if (i >= 0) list.splice(i, 1);
  }
  function makeEvent(type, target) {
    return {
      type: type, target: target, currentTarget: target, bubbles: false, cancelable: false,
      defaultPrevented: false, timeStamp: new Date().getTime(),
      preventDefault: function () { this.defaultPrevented = true; },
      stopPropagation: function () {}
    };
  }
  // Every listener runs; one that throws is reported and the next goes on.
  function dispatchTo(target, event) {
    var list = listenersOf(target, event.type).slice();
    event.currentTarget = target;
    for (var i = 0; i < list.length; i++) {
      try {
        if (typeof list[i] === 'function') list[i].call(target, event); else list[i].handleEvent(event);
      } catch (e) { report(e); }
    }
    var handler = target['on' + event.type];
    if (typeof handler === 'function') {
      try { handler.call(target, event); } catch (e2) { report(e2); }
    }
  }

  // ---- nodes
  function isScriptType(type) {
    if (type === null) return true;
    type = String(type).replace(/^\s+|\s+$/g, '').toLowerCase();
    return type === '' || /(java|ecma|j|live)script/.test(type);
  }

  function Node() {}
  Node.prototype.addEventListener = addEventListener;
  Node.prototype.removeEventListener = removeEventListener;
  Node.prototype.appendChild = function (child) { return insertChild(this, child, null); };
  Node.prototype.insertBefore = function (child, ref) { return insertChild(this, child, ref); };
  Node.prototype.removeChild = function (child) {
    var i = this.childNodes.indexOf(child);
    if (i < 0) throw new Error('NotFoundError: the node is not a child of this node');
    this.childNodes.splice(i, 1);
    child.parentNode = null;
    return child;
  };
  accessor(Node.prototype, 'firstChild', function () { return this.childNodes[0] || null; });
  accessor(Node.prototype, 'lastChild', function () { return this.childNodes[this.childNodes.length - 1] || null; });

  function Element(tag) {
    this.tagName = String(tag).toUpperCase();
    this.nodeName = this.tagName;
    this.nodeType = 1;
    this.childNodes = [];
    this.parentNode = null;
    this.style = {};
    hidden(this, '__attrs', Object.create(null));
    hidden(this, '__text', '');
    hidden(this, '__started', false);
  }
  Element.prototype = Object.create(Node.prototype);
  hidden(Element.prototype, 'constructor', Element);
  // Attributes by their lower-case names; the reflecting properties below
  // go to them directly (a page's frame signals set src again and again).
  function attribute(el, name) {
    var attrs = el.__attrs;
    return name in attrs ? attrs[name] : null;
  }
  function putAttribute(el, name, value) {
    el.__attrs[name] = value;
    if (name === 'src') srcChanged(el, value);
  }
  function asText(v) { return typeof v === 'string' ? v : String(v); }
  Element.prototype.getAttribute = function (name) { return attribute(this, String(name).toLowerCase()); };
  Element.prototype.hasAttribute = function (name) { return String(name).toLowerCase() in this.__attrs; };
  Element.prototype.removeAttribute = function (name) { delete this.__attrs[String(name).toLowerCase()]; };
  Element.prototype.setAttribute = function (name, value) {
    putAttribute(this, String(name).toLowerCase(), String(value));
  };
  function reflect(prop, attr) {
    accessor(Element.prototype, prop,
      function () { var v = attribute(this, attr); return v === null ? '' : v; },
      function (v) { putAttribute(this, attr, asText(v)); });
  }
  reflect('id', 'id');
  reflect('className', 'class');
  reflect('type', 'type');
  // The src setter is native, as String(v) into the attribute and then what
  // srcChanged does; a frame's navigation goes straight to the engine (a
  // page's bridge signals by setting a frame's src again and again).
  accessor(Element.prototype, 'src',
    function () { var v = attribute(this, 'src'); return v === null ? '' : native.resolveURL(v); },
    native.setSrc);

  // ---- text and markup, read as a browser reads them
  // Script, style, title and textarea hold their text themselves (__text);
  // every other element's text is that of the text nodes below it.
  var rawText = {SCRIPT: 1, STYLE: 1, TITLE: 1, TEXTAREA: 1};
  var voidTags = {AREA: 1, BASE: 1, BR: 1, COL: 1, EMBED: 1, HR: 1, IMG: 1, INPUT: 1, LINK: 1, META: 1,
                  PARAM: 1, SOURCE: 1, TRACK: 1, WBR: 1};
  function holdsRawText(node) { return own.call(rawText, node.tagName); }
  // The texts below root in document order (walked without recursion: a
  // page may nest deeply).
  function textBelow(root) {
    if (holdsRawText(root)) return root.__text;
    var out = [];
    var stack = [root];
    while (stack.length) {
      var n = stack.pop();
      if (n.nodeType === 3) { out.push(n.__data); continue; }
      if (n !== root && holdsRawText(n)) { out.push(n.__text); continue; }
      for (var i = n.childNodes.length - 1; i >= 0; i--) stack.push(n.childNodes[i]);
    }
    return out.join('');
  }
  function replaceText(el, text) {
    if (holdsRawText(el)) { el.__text = text; return; }
    var kids = el.childNodes;
    for (var i = 0; i < kids.length; i++) kids[i].parentNode = null;
    el.childNodes = [];
    if (text !== '') insertChild(el, new Text(text), null);
  }
  function escapeText(t) {
    return t.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }
  function escapeAttribute(t) {
    return t.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/"/g, '&quot;');
  }
  // The HTML serialization of root's children (and of root itself when
  // asked): lower-case tags, attributes in the order set, void elements
  // without an end tag, text escaped except inside script and style.
  function markup(root, withRoot) {
    var out = [];
    var stack = [];  // nodes still to write, and end tags as texts
    if (withRoot) stack.push(root);
    else if (holdsRawText(root)) return root.tagName === 'SCRIPT' || root.tagName === 'STYLE' ? root.__text : escapeText(root.__text);
    else for (var k = root.childNodes.length - 1; k >= 0; k--) stack.push(root.childNodes[k]);
    while (stack.length) {
      var n = stack.pop();
      if (typeof n === 'string') { out.push(n); continue; }
      if (n.nodeType === 3) {
        var parent = n.parentNode;
        var raw = parent && (parent.tagName === 'SCRIPT' || parent.tagName === 'STYLE');
        out.push(raw ? n.__data : escapeText(n.__data));
        continue;
      }
      var tag = n.tagName.toLowerCase();
      var open = '<' + tag;
      var attrs = n.__attrs;
      for (var name in attrs) open += ' ' + name + '="' + escapeAttribute(attrs[name]) + '"';
      out.push(open + '>');
      if (own.call(voidTags, n.tagName)) continue;
      stack.push('</' + tag + '>');
      if (holdsRawText(n)) {
        out.push(n.tagName === 'SCRIPT' || n.tagName === 'STYLE' ? n.__text : escapeText(n.__text));
        continue;
      }
      for (var i = n.childNodes.length - 1; i >= 0; i--) stack.push(n.childNodes[i]);
    }
    return out.join('');
  }
  // The elements below root in document order whose tag is name ("*": all).
  function elementsTagged(root, name) {
    name = String(name);
    var all = name === '*', tag = name.toUpperCase();
    var out = [];
    var stack = [];
    for (var k = root.childNodes.length - 1; k >= 0; k--) stack.push(root.childNodes[k]);
    while (stack.length) {
      var n = stack.pop();
      if (n.nodeType !== 1) continue;
      if (all || n.tagName === tag) out.push(n);
      for (var i = n.childNodes.length - 1; i >= 0; i--) stack.push(n.childNodes[i]);
    }
    return out;
  }
  function elementChildren() {
    var out = [];
    for (var i = 0; i < this.childNodes.length; i++) if (this.childNodes[i].nodeType === 1) out.push(this.childNodes[i]);
    return out;
  }
  function textProperty(prop) {
    accessor(Element.prototype, prop,
      function () { return textBelow(this); },
      function (v) { replaceText(this, v === null || v === undefined ? '' : String(v)); });
  }
  textProperty('text');
  textProperty('textContent');
  accessor(Element.prototype, 'innerHTML',
    function () { return markup(this, false); },
    function (v) {
      var text = v === null || v === undefined ? '' : String(v);
      // Text without markup or character references is what it says; markup
      // would need the HTML parser, which only reads the page's document.
      if (!holdsRawText(this) && /[<&]/.test(text))
        throw new Error('NotSupportedError: innerHTML takes text without markup or character references here');
      replaceText(this, text);
    });
  accessor(Element.prototype, 'outerHTML', function () { return markup(this, true); });
  accessor(Element.prototype, 'children', elementChildren);
  Element.prototype.getElementsByTagName = function (name) { return elementsTagged(this, name); };

  // A text node.
  function Text(data) {
    this.nodeType = 3;
    this.nodeName = '#text';
    this.parentNode = null;
    hidden(this, '__data', data);
  }
  Text.prototype = Object.create(Node.prototype);
  hidden(Text.prototype, 'constructor', Text);
  hidden(Text.prototype, 'childNodes', Object.freeze([]));
  ['data', 'nodeValue', 'textContent'].forEach(function (prop) {
    accessor(Text.prototype, prop,
      function () { return this.__data; },
      function (v) { this.__data = v === null || v === undefined ? '' : String(v); });
  });

  var document = new Node();
  document.nodeType = 9;
  document.nodeName = '#document';
  document.childNodes = [];
  document.parentNode = null;

  function isConnected(node) {
    for (var n = node; n; n = n.parentNode) if (n === document) return true;
    return false;
  }
  function insertChild(parent, child, ref) {
    if (!(child instanceof Element || child instanceof Text)) throw new TypeError('the new child is not an element or a text');
    if (parent.nodeType === 3) throw new Error('HierarchyRequestError: a text node has no children');
    for (var p = parent; p; p = p.parentNode) {
      if (p === child) throw new Error('HierarchyRequestError: a node cannot contain itself');
    }
    var at = -1;
    if (ref !== null && ref !== undefined) {
      at = parent.childNodes.indexOf(ref);
      if (at < 0) throw new Error('NotFoundError: the reference node is not a child of this node');
    }
    if (child.parentNode) child.parentNode.removeChild(child);
    if (ref !== null && ref !== undefined) at = parent.childNodes.indexOf(ref);
    if (at < 0) parent.childNodes.push(child); else parent.childNodes.splice(at, 0, child);
    child.parentNode = parent;
    if (isConnected(parent)) connected(child);
    return child;
  }
  function runInline(code) {
    try { (0, eval)(code); } catch (e) { report(e); }
  }
  function startScript(node) {
    if (!isScriptType(node.getAttribute('type'))) return;
    var src = node.getAttribute('src');
    if (src !== null) {
      node.__started = true;
      if (src !== '') native.loadScript(src);
      return;
    }
    if (node.__text === '') return;
    node.__started = true;
    runInline(node.__text);
  }
  function connected(node) {
    if (node.tagName === 'IFRAME') {
      var s = node.getAttribute('src');
      if (s) native.navigateFrame(s);
    } else if (node.tagName === 'SCRIPT' && !node.__started) {
      startScript(node);
    }
    var kids = node.childNodes.slice();
    for (var i = 0; i < kids.length; i++) connected(kids[i]);
  }
  // An image loads its new src at once; a frame navigates to it and a
  // script not yet started runs once they are in the document.
  // (The connection test is written out here rather than calling
  // isConnected: a function call is dear in the engine. A frame's src set as
  // a property is tested natively; setAttribute, parsing and a frame whose
  // parents the native test gave up on come here.)
  function srcChanged(node, src) {
    var tag = node.tagName;
    if (tag === 'IMG') {
      if (src) native.loadImage(src);
      return;
    }
    if (tag !== 'IFRAME' && (tag !== 'SCRIPT' || node.__started)) return;
    var n = node;
    while (n && n !== document) n = n.parentNode;
    if (!n) return;
    if (tag === 'IFRAME') {
      if (src) native.navigateFrame(src);
    } else {
      startScript(node);
    }
  }
  // The first node in document order below root that satisfies pred.
  function find(root, pred) {
    var stack = root.childNodes.slice().reverse();
    while (stack.length) {
      var n = stack.pop();
      if (n.nodeType !== 1) continue;
      if (pred(n)) return n;
      for (var i = n.childNodes.length - 1; i >= 0; i--) stack.push(n.childNodes[i]);
    }
    return null;
  }
  function childTagged(parent, tag) {
    if (!parent) return null;
    for (var i = 0; i < parent.childNodes.length; i++) {
      if (parent.childNodes[i].tagName === tag) return parent.childNodes[i];
    }
    return null;
  }

  // ---- document
  var state = {readyState: 'loading', title: null};
  document.createElement = function (tag) { return new Element(tag); };
  document.createTextNode = function (data) { return new Text(data === undefined ? 'undefined' : String(data)); };
  document.getElementsByTagName = function (name) { return elementsTagged(document, name); };
  accessor(document, 'children', elementChildren);
  document.getElementById = function (id) {
    id = String(id);
    return find(document, function (n) { return n.__attrs.id === id; });
  };
  accessor(document, 'documentElement', function () { return childTagged(document, 'HTML'); });
  accessor(document, 'head', function () { return childTagged(childTagged(document, 'HTML'), 'HEAD'); });
  accessor(document, 'body', function () { return childTagged(childTagged(document, 'HTML'), 'BODY'); });
  accessor(document, 'readyState', function () { return state.readyState; });
  accessor(document, 'cookie',
    function () { return native.getCookie(); },
    function (v) { native.setCookie(String(v)); });
  accessor(document, 'title',
    function () {
      if (state.title !== null) return state.title;
      var t = find(document, function (n) { return n.tagName === 'TITLE'; });
      return t ? t.__text.replace(/\s+/g, ' ').replace(/^ | $/g, '') : '';
    },
    function (v) { state.title = String(v); });
  accessor(document, 'URL', function () { return loc.href; });
  document.defaultView = global;

  // ---- location
  var loc = native.location;
  var location = {};
  ['href', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'].forEach(function (k) {
    accessor(location, k, function () { return loc[k]; },
      k === 'href' ? function (v) { native.navigate(String(v)); } : undefined);
  });
  hidden(location, 'toString', function () { return loc.href; });
  accessor(document, 'location', function () { return location; }, function (v) { native.navigate(String(v)); });

  // ---- timers
  var timers = {};
  function schedule(fn, ms, args, repeat) {
    var id = native.addTimer(Number(ms) || 0, repeat);
    if (id) timers[id] = {fn: fn, args: args, repeat: repeat};
    return id;
  }
  function clearTimer(id) {
    id = Number(id);
    if (!own.call(timers, id)) return;
    delete timers[id];
    native.cancelTimer(id);
  }
  function fireTimer(id) {
    if (!own.call(timers, id)) return;
    var t = timers[id];
    if (!t.repeat) delete timers[id];
    if (typeof t.fn === 'function') t.fn.apply(global, t.args); else (0, eval)(String(t.fn));
  }

  // ---- console
  function text(args) {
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
  function logger(level) { return function () { native.log(level, text(arguments)); }; }

  // ---- the global object
  global.window = global;
  global.self = global;
  global.document = document;
  Object.defineProperty(global, 'location', {
    get: function () { return location; },
    set: function (v) { native.navigate(String(v)); },
    enumerable: true, configurable: false
  });
  global.navigator = {userAgent: native.userAgent};
  // Dialogs are answered at once and never shown, as where the platform
  // does not handle them: alert returns, confirm is false, prompt null. The
  // arguments are read as texts, as a browser reads them.
  global.alert = function (message) { if (arguments.length) String(message); };
  global.confirm = function (message) {
    if (arguments.length) String(message);
    return false;
  };
  global.prompt = function (message, defaultText) {
    if (arguments.length) String(message);
    if (arguments.length > 1) String(defaultText);
    return null;
  };
  global.console = {log: logger('log'), info: logger('info'), warn: logger('warn'), error: logger('error'),
                    debug: logger('debug')};
  global.setTimeout = function (fn, ms) {
    return schedule(fn, ms, Array.prototype.slice.call(arguments, 2), false);
  };
  global.setInterval = function (fn, ms) {
    return schedule(fn, ms, Array.prototype.slice.call(arguments, 2), true);
  };
  global.clearTimeout = clearTimer;
  global.clearInterval = clearTimer;
  global.addEventListener = addEventListener;
  global.removeEventListener = removeEventListener;

  // ---- the engine's handle
  var parsed = [];
  return {
    // Adds the parser's node `index` below the node of parentIndex (-1: the
    // document). Parser-inserted scripts are run by the engine itself.
    insert: function (index, parentIndex, tag, attrs, body) {
      var parent = (parentIndex >= 0 && parsed[parentIndex]) || document;
      if (tag === '#text') {
        var text = new Text(body);
        parent.childNodes.push(text);
        text.parentNode = parent;
        parsed[index] = text;
        return;
      }
      var el = new Element(tag);
      for (var i = 0; i + 1 < attrs.length; i += 2) el.__attrs[attrs[i]] = attrs[i + 1];
      el.__text = body;
      if (el.tagName === 'SCRIPT') el.__started = true;
      parent.childNodes.push(el);
      el.parentNode = parent;
      parsed[index] = el;
      if (el.tagName === 'IMG' || el.tagName === 'IFRAME') srcChanged(el, attribute(el, 'src'));
    },
    setReadyState: function (s) { state.readyState = s; },
    // For the native src setter: the document, and the handling of a src
    // change of elements other than frames.
    document: document,
    srcChanged: srcChanged,
    // Fires an event at the document, then at the window.
    fire: function (type) {
      var event = makeEvent(type, document);
      dispatchTo(document, event);
      dispatchTo(global, event);
    },
    fireTimer: fireTimer
  };
}))JS";

}  // namespace web::detail
