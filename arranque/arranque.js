// Boot screen: waits until the service answers, then hands the window over to
// its web application. The host below is filled in when the program is built.
(function () {
  "use strict";

  var APP_URL = "https://@VARNO_SERVICE_HOST@/app/";
  var ESPERA_MS = 8000;
  // Pauses before probing again by itself: after a failed probe from 5 s, and
  // after the service's page itself failed to load from 2 s (the host says how
  // many times in a row with ?fallos=N), each doubling up to a minute. A
  // service whose manifest answers but whose page does not is retried, never
  // hammered.
  var PAUSA_SIN_RED_MS = 5000;
  var PAUSA_TRAS_FALLO_MS = 2000;
  var PAUSA_MAX_MS = 60000;

  var TEXTOS = {
    es: {
      conectando: "Conectando con VARNO…",
      sinRed: "Sin conexión. VARNO se abre en cuanto tu equipo vuelva a tener internet.",
      reintentar: "Reintentar"
    },
    en: {
      conectando: "Connecting to VARNO…",
      sinRed: "No connection. VARNO will open as soon as your computer is back online.",
      reintentar: "Try again"
    }
  };

  var estado = document.getElementById("estado");
  var boton = document.getElementById("reintentar");

  var idioma = /^en\b/i.test(navigator.language || "") ? "en" : "es";
  var textos = TEXTOS[idioma];
  document.documentElement.lang = idioma;
  boton.textContent = textos.reintentar;

  var enCurso = false;
  var pausa = PAUSA_SIN_RED_MS;
  var reintento = null;

  function pausaTrasFallos(fallos) {
    return Math.min(PAUSA_TRAS_FALLO_MS * Math.pow(2, fallos - 1), PAUSA_MAX_MS);
  }

  function sinRed() {
    estado.textContent = textos.sinRed;
    boton.hidden = false;
  }

  function programa(ms) {
    reintento = setTimeout(function () {
      reintento = null;
      intenta();
    }, ms);
  }

  function intenta() {
    // A retry that arrives while a probe runs is dropped, not queued.
    if (enCurso) {
      return;
    }
    // The button and the network coming back do not wait for the pause.
    if (reintento !== null) {
      clearTimeout(reintento);
      reintento = null;
    }
    enCurso = true;
    estado.textContent = textos.conectando;
    boton.hidden = true;

    var control = new AbortController();
    var reloj = setTimeout(function () {
      control.abort();
    }, ESPERA_MS);

    function fin() {
      clearTimeout(reloj);
      enCurso = false;
    }

    // The service sends this local page no cross-origin permissions and the page
    // reads nothing: any response, whatever its status, means the service is up.
    fetch(APP_URL + "manifest.webmanifest", {
      method: "GET",
      cache: "no-store",
      mode: "no-cors",
      signal: control.signal
    }).then(
      function () {
        // replace, so going back never lands on this page again.
        location.replace(APP_URL);
        fin();
      },
      function () {
        sinRed();
        fin();
        programa(pausa);
        pausa = Math.min(pausa * 2, PAUSA_MAX_MS);
      }
    );
  }

  boton.addEventListener("click", intenta);
  window.addEventListener("online", intenta);

  var fallos = parseInt((/[?&]fallos=(\d+)/.exec(location.search || "") || [])[1], 10);
  if (fallos > 0) {
    // The count is for this arrival only: a reload of the page probes at once.
    try {
      history.replaceState(null, "", location.pathname);
    } catch (e) {
      // Nothing is lost but that.
    }
    sinRed();
    programa(pausaTrasFallos(fallos));
  } else {
    intenta();
  }
})();
