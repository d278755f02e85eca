// The console's view in a browser. Everything shown comes from the console:
// a snapshot when the socket opens, then its events as they happen, in the
// same words as the headless face's output. Every action is a POST the
// console checks again; this page only offers what the role may do.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const COLUMNS = ['Vehicle ID', 'Name', 'Time', 'Date', 'Event / Status', 'Input 1', 'Input 2',
                   'Input 3', 'Input 4', 'Input 5', 'Location', 'Speed'];
  const NARROW_HIDDEN = new Set([3, 5, 6, 7, 8, 9]);
  const COMMANDS = [['poll-gps', 'Poll GPS'], ['interrogate', 'Interrogate'],
                    ['select-call', 'Select call'], ['horn', 'Horn'], ['stun', 'Stun'],
                    ['enable', 'Enable']];
  // The live map's colours.
  const COLOURS = { emergency: '#dc0000', antenna: '#ff8c00', rule: '#a52dc8', silent: '#8c8c8c',
                    restored: '#5a78c8', normal: '#145ac8' };

  let me = null;              // the operator signed in, with the page's token
  let socket = null;
  let retries = 0;
  let retryTimer = null;
  const rows = new Map();     // unit -> board event
  const silent = new Set();   // units gone silent
  const alarms = new Map();   // key -> alarm event, oldest first
  const roster = new Map();   // unit -> {name, group}
  let sortColumn = 0;
  let sortDown = false;
  let selected = null;
  let map = null;
  let trail = null;
  const markers = new Map();
  let audio = null;
  let soundTimer = null;
  let renderQueued = false;

  // --- talking to the console --------------------------------------------
  async function api(method, path, body) {
    const headers = {};
    if (body !== undefined)
      headers['Content-Type'] = 'application/json';
    if (me && method === 'POST')
      headers['X-CSRF-Token'] = me.csrf;
    const response = await fetch(path, { method, headers, credentials: 'same-origin',
                                         body: body === undefined ? undefined : JSON.stringify(body) });
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    return { ok: response.ok, status: response.status, data };
  }

  function say(text) {
    const notice = $('notice');
    notice.textContent = text;
    notice.hidden = !text;
  }

  // --- sign-in ---------------------------------------------------------------
  function showSignIn(text) {
    me = null;
    closeSocket();
    $('console').hidden = true;
    $('banner').hidden = true;
    $('signin').hidden = false;
    $('signin-error').textContent = text || '';
    $('login').focus();
  }

  $('signin').addEventListener('submit', async (event) => {
    event.preventDefault();
    $('signin-button').disabled = true;
    const answer = await api('POST', '/api/login',
                             { login: $('login').value, password: $('password').value });
    $('signin-button').disabled = false;
    $('password').value = '';
    if (!answer.ok) {
      $('signin-error').textContent = (answer.data && answer.data.error) || 'Sign-in failed';
      return;
    }
    enter(answer.data);
  });

  $('signout').addEventListener('click', async () => {
    await api('POST', '/api/logout');
    showSignIn('Signed out.');
  });

  function mayAct() { return me && me.role !== 'viewer'; }

  function enter(session) {
    me = session;
    $('signin').hidden = true;
    $('console').hidden = false;
    $('who').textContent = (me.name || me.login) + ' (' + me.role + ')';
    loadRoster();
    setUpMap();
    connect();
  }

  async function loadRoster() {
    const answer = await api('GET', '/api/roster');
    if (!answer.ok || !Array.isArray(answer.data))
      return;
    roster.clear();
    for (const entry of answer.data)
      roster.set(String(entry.id), { name: entry.name || '', group: entry.group || '' });
    queueRender();
  }

  // --- the live events -------------------------------------------------------
  function connect() {
    clearTimeout(retryTimer);
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host + '/ws');
    socket.addEventListener('open', () => {
      retries = 0;
      $('banner').hidden = true;
      // The snapshot that follows is the whole state.
      rows.clear();
      silent.clear();
      alarms.clear();
      queueRender();
    });
    socket.addEventListener('message', (message) => {
      let event;
      try { event = JSON.parse(message.data); } catch (e) { return; }
      handle(event);
    });
    socket.addEventListener('close', (closed) => {
      if (!me || closed.target !== socket)
        return;
      socket = null;
      const banner = $('banner');
      banner.textContent = 'Connection to the console lost: what you see may be out of date. ' +
                           'Reconnecting...';
      banner.hidden = false;
      // Refused by the console: the session may have ended.
      if (closed.code === 1008) {
        api('GET', '/api/session').then((answer) => {
          if (answer.status === 401)
            showSignIn('Your session ended; sign in again.');
          else
            retry();
        }, retry);
        return;
      }
      retry();
    });
  }

  function retry() {
    const delay = Math.min(1000 * Math.pow(2, retries), 10000);
    retries++;
    retryTimer = setTimeout(() => { if (me) connect(); }, delay);
  }

  function closeSocket() {
    clearTimeout(retryTimer);
    if (socket) {
      const old = socket;
      socket = null;
      old.close();
    }
  }

  function alarmKey(event) {
    const kind = event.kind || 'emergency';
    return kind === 'rule' ? 'rule/' + event.id : kind + '/' + event.unit;
  }

  function handle(event) {
    switch (event.event) {
    case 'board': {
      // A report without a place (an emergency's header alone) leaves the
      // vehicle where it was last seen.
      const before = rows.get(event.unit);
      if (event.report && typeof event.report.lat !== 'number' && before && before.report &&
          typeof before.report.lat === 'number') {
        event.report.lat = before.report.lat;
        event.report.lon = before.report.lon;
      }
      rows.set(event.unit, event);
      silent.delete(event.unit);
      break;
    }
    case 'silent':
      silent.add(event.unit);
      break;
    case 'board-cleared':
      rows.clear();
      silent.clear();
      break;
    case 'alarm': {
      const key = alarmKey(event);
      const fresh = !alarms.has(key);
      alarms.set(key, event);
      if (fresh)
        sound(event.kind);
      break;
    }
    case 'ack':
      alarms.delete(alarmKey(event));
      break;
    case 'port':
      setState('port-state', 'Port ' + (event.port || '') + ': ' + event.state,
               event.state !== 'open');
      break;
    case 'line':
      setState('line-state', 'Line: ' + event.state + (event.text ? ' (' + event.text + ')' : ''),
               event.state !== 'data');
      break;
    case 'broker':
      setState('broker-state', 'Broker: ' + event.state, event.state !== 'connected');
      break;
    case 'notice':
      say(event.caption + ': ' + event.text);
      break;
    default:
      return;
    }
    queueRender();
  }

  function setState(id, text, problem) {
    const element = $(id);
    element.textContent = text;
    element.classList.toggle('problem', problem);
  }

  // --- alarms and their sound --------------------------------------------------
  document.addEventListener('click', () => {
    if (audio)
      return;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context)
      return;
    audio = new Context();
    $('sound-hint').hidden = true;
    keepSounding();
  }, { capture: true });

  function beep(frequency, startIn, length) {
    if (!audio)
      return;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.frequency.value = frequency;
    gain.gain.value = 0.2;
    oscillator.connect(gain).connect(audio.destination);
    const start = audio.currentTime + startIn;
    oscillator.start(start);
    oscillator.stop(start + length);
  }

  function sound(kind) {
    if (kind === 'antenna')
      beep(660, 0, 0.15), beep(660, 0.25, 0.15);
    else if (kind === 'rule')
      beep(520, 0, 0.3);
    keepSounding();
  }

  // An open emergency sounds until it is acknowledged, on whichever desk.
  function keepSounding() {
    const emergency = [...alarms.values()].some((a) => (a.kind || 'emergency') === 'emergency');
    if (emergency && !soundTimer && audio) {
      const pattern = () => { beep(880, 0, 0.2); beep(880, 0.3, 0.2); };
      pattern();
      soundTimer = setInterval(pattern, 1500);
    } else if (!emergency && soundTimer) {
      clearInterval(soundTimer);
      soundTimer = null;
    }
  }

  async function act(command) {
    const answer = await api('POST', '/api/action', command);
    if (answer.status === 401)
      return showSignIn('Your session ended; sign in again.');
    say(answer.ok ? '' : (answer.data && answer.data.error) || 'Refused');
    return answer.ok;
  }

  function renderAlarms() {
    const list = $('alarm-list');
    list.replaceChildren();
    for (const [key, alarm] of alarms) {
      const kind = alarm.kind || 'emergency';
      const item = document.createElement('li');
      item.className = kind;
      item.dataset.key = key;
      const text = document.createElement('span');
      text.className = 'text';
      const caption = document.createElement('span');
      caption.className = 'caption';
      caption.textContent = alarm.caption || kind;
      text.append(caption, ' ' + (alarm.text || '') + (alarm.time ? ' (since ' + alarm.time.replace('T', ' ') + ')' : ''));
      item.append(text);
      if (mayAct()) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'ack';
        button.textContent = 'Acknowledge';
        button.addEventListener('click', () => {
          button.disabled = true;
          const command = kind === 'rule' ? { cmd: 'ack-rule', id: alarm.id }
                                          : { cmd: 'ack-' + kind, unit: alarm.unit };
          act(command).then(() => { button.disabled = false; });
        });
        item.append(button);
      }
      list.append(item);
    }
    $('alarm-count').textContent = alarms.size ? '(' + alarms.size + ')' : '';
    $('no-alarms').hidden = alarms.size > 0;
    keepSounding();
  }

  // --- the board -------------------------------------------------------------
  function cellsOf(row) {
    const columns = row.columns || [];
    const info = roster.get(row.unit);
    return [columns[0] || row.unit, row.name || (info ? info.name : ''), ...columns.slice(1)];
  }

  function stateOf(unit) {
    const row = rows.get(unit);
    if ((row && row.emergency) || alarms.has('emergency/' + unit))
      return 'emergency';
    if (alarms.has('antenna/' + unit))
      return 'antenna';
    for (const alarm of alarms.values())
      if (alarm.kind === 'rule' && alarm.unit === unit)
        return 'rule';
    if (silent.has(unit))
      return 'silent';
    if (row && row.restored)
      return 'restored';
    return 'normal';
  }

  function renderHead() {
    const head = $('board-head');
    head.replaceChildren();
    COLUMNS.forEach((title, index) => {
      const th = document.createElement('th');
      th.textContent = title;
      if (NARROW_HIDDEN.has(index))
        th.className = 'narrow-hide';
      if (index === sortColumn)
        th.classList.add('sorted');
      if (index === sortColumn && sortDown)
        th.classList.add('down');
      th.addEventListener('click', () => {
        sortDown = sortColumn === index ? !sortDown : false;
        sortColumn = index;
        renderHead();
        queueRender();
      });
      head.append(th);
    });
  }

  function compare(a, b) {
    const x = a[sortColumn] || '';
    const y = b[sortColumn] || '';
    const nx = Number(x);
    const ny = Number(y);
    const order = x !== '' && y !== '' && !isNaN(nx) && !isNaN(ny) ? nx - ny : x.localeCompare(y);
    return sortDown ? -order : order;
  }

  function renderBoard() {
    const filter = $('filter').value.trim().toLowerCase();
    const shown = [];
    for (const row of rows.values()) {
      const cells = cellsOf(row);
      const info = roster.get(row.unit);
      const haystack = [row.unit, cells[1], info ? info.group : '', cells[4]].join('\n').toLowerCase();
      if (!filter || haystack.includes(filter))
        shown.push({ row, cells });
    }
    shown.sort((a, b) => compare(a.cells, b.cells));
    const body = $('board-body');
    const fragment = document.createDocumentFragment();
    for (const { row, cells } of shown) {
      const tr = document.createElement('tr');
      tr.dataset.unit = row.unit;
      const state = stateOf(row.unit);
      if (state === 'emergency' || state === 'silent' || state === 'restored')
        tr.className = state;
      if (row.unit === selected)
        tr.classList.add('selected');
      cells.forEach((text, index) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (NARROW_HIDDEN.has(index))
          td.className = 'narrow-hide';
        tr.append(td);
      });
      tr.addEventListener('click', () => select(row.unit));
      fragment.append(tr);
    }
    body.replaceChildren(fragment);
    $('row-count').textContent = '(' + shown.length + (shown.length !== rows.size ? ' of ' + rows.size : '') + ')';
  }

  $('filter').addEventListener('input', queueRender);

  function queueRender() {
    if (renderQueued)
      return;
    renderQueued = true;
    requestAnimationFrame(() => {
      renderQueued = false;
      renderBoard();
      renderAlarms();
      renderMarkers();
    });
  }

  // --- the map ---------------------------------------------------------------
  function setUpMap() {
    if (map || typeof L === 'undefined')
      return;
    map = L.map('map', { preferCanvas: false }).setView([0, 0], 2);
    const source = me.tiles ? '/tiles/{z}/{x}/{y}' : me.tileUrl;
    if (source)
      L.tileLayer(source, { maxZoom: 19 }).addTo(map);
    else {
      $('map-note').textContent = 'No map tiles configured on the console; vehicles are shown on a blank map.';
      $('map-note').hidden = false;
    }
  }

  let fitted = false;
  function renderMarkers() {
    if (!map)
      return;
    const seen = new Set();
    const bounds = [];
    for (const row of rows.values()) {
      const report = row.report;
      if (!report || typeof report.lat !== 'number' || typeof report.lon !== 'number')
        continue;
      seen.add(row.unit);
      const where = [report.lat, report.lon];
      bounds.push(where);
      const colour = COLOURS[stateOf(row.unit)];
      let marker = markers.get(row.unit);
      if (!marker) {
        marker = L.circleMarker(where, { radius: 8, weight: 2, color: '#fff', fillOpacity: 0.9 });
        marker.bindTooltip('');
        marker.on('click', () => select(row.unit));
        marker.addTo(map);
        markers.set(row.unit, marker);
      }
      marker.setLatLng(where);
      marker.setStyle({ fillColor: colour, color: row.unit === selected ? '#ffd700' : '#fff' });
      marker.setTooltipContent(cellsOf(row)[0] + (row.name ? ' ' + row.name : ''));
    }
    for (const [unit, marker] of markers)
      if (!seen.has(unit)) {
        marker.remove();
        markers.delete(unit);
      }
    if (!fitted && bounds.length) {
      map.fitBounds(bounds, { padding: [20, 20], maxZoom: 15 });
      fitted = true;
    }
  }

  // --- one vehicle: commands, history and trail -----------------------------
  function select(unit) {
    selected = unit;
    const row = rows.get(unit);
    $('vehicle').hidden = false;
    $('vehicle-title').textContent = 'Vehicle ' + unit + (row && row.name ? ' ' + row.name : '');
    const commands = $('commands');
    commands.replaceChildren();
    if (mayAct())
      for (const [cmd, title] of COMMANDS) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = title;
        button.addEventListener('click', () => {
          act({ cmd, unit }).then((ok) => { if (ok) say(title + ' queued for ' + unit); });
        });
        commands.append(button);
      }
    $('history-list').replaceChildren();
    if (trail) {
      trail.remove();
      trail = null;
    }
    queueRender();
  }

  $('vehicle-close').addEventListener('click', () => {
    selected = null;
    $('vehicle').hidden = true;
    if (trail) {
      trail.remove();
      trail = null;
    }
    queueRender();
  });

  $('history-show').addEventListener('click', async () => {
    if (!selected)
      return;
    const answer = await api('GET', '/api/history?unit=' + encodeURIComponent(selected) +
                                    '&hours=' + $('history-hours').value);
    const list = $('history-list');
    list.replaceChildren();
    if (!answer.ok) {
      say((answer.data && answer.data.error) || 'History not available');
      return;
    }
    const points = [];
    for (const event of answer.data) {
      const item = document.createElement('li');
      item.textContent = [event.time, event.kind, event.status, event.details ? JSON.stringify(event.details) : '']
        .filter(Boolean).join('  ');
      list.append(item);
      if (typeof event.lat === 'number' && typeof event.lon === 'number')
        points.push([event.lat, event.lon]);
    }
    if (!answer.data.length)
      list.textContent = 'Nothing recorded in that time.';
    if (map && points.length) {
      if (trail)
        trail.remove();
      trail = L.polyline(points, { color: '#145ac8', weight: 3 }).addTo(map);
      map.fitBounds(trail.getBounds(), { padding: [20, 20], maxZoom: 16 });
    }
  });

  // --- start -----------------------------------------------------------------
  renderHead();
  api('GET', '/api/session').then((answer) => {
    if (answer.ok)
      enter(answer.data);
    else
      showSignIn('');
  }, () => showSignIn('The console cannot be reached.'));
})();
