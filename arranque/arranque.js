// Boot screen: waits until the service answers, then hands the window over to
// its web application. The host below is filled in when the program is built.
(function () {
  "use strict";

  var APP_URL = "https://@VARNO_SERVICE_HOST@/app/";
  var ESPERA_MS = 8000;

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

  function intenta() {
    // A retry that arrives while a probe runs is dropped, not queued.
    if (enCurso) {
      return;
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
        estado.textContent = textos.sinRed;
        boton.hidden = false;
        fin();
      }
    );
  }

  boton.addEventListener("click", intenta);
  window.addEventListener("online", intenta);
  intenta();
})();
