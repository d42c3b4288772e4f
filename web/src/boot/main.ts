// Boot entry of the web interface.
document.documentElement.dataset["booted"] = "1";
