// Start screen of the demo studio: greeting, recent projects kept in this browser profile.
(() => {
  const storageKey = "tamsok.recent";

  function greeting(now) {
    const hour = now.getHours();
    if (hour < 12) return "좋은 아침입니다";
    if (hour < 18) return "좋은 오후입니다";
    return "좋은 저녁입니다";
  }

  function loadRecent() {
    try {
      const items = JSON.parse(localStorage.getItem(storageKey) || "[]");
      return Array.isArray(items) ? items : [];
    } catch {
      return [];
    }
  }

  function saveRecent(items) {
    try {
      localStorage.setItem(storageKey, JSON.stringify(items.slice(0, 12)));
    } catch {
      // Storage may be unavailable (private windows); the list then lives only on screen.
    }
  }

  function render(items) {
    const list = document.getElementById("recent-list");
    list.replaceChildren();
    for (const item of items) {
      const card = document.createElement("li");
      const name = document.createElement("div");
      name.className = "name";
      name.textContent = item.name;
      const when = document.createElement("div");
      when.className = "when";
      when.textContent = new Date(item.created).toLocaleString("ko-KR");
      card.append(name, when);
      list.append(card);
    }
    document.getElementById("recent-empty").hidden = items.length > 0;
  }

  function addProject(name) {
    const items = [{ name, created: Date.now() }, ...loadRecent()];
    saveRecent(items);
    render(items);
  }

  document.getElementById("greeting").textContent = greeting(new Date());
  document.getElementById("new-project").addEventListener("click", () => {
    addProject(`새 작업 ${loadRecent().length + 1}`);
  });
  document.getElementById("open-sample").addEventListener("click", () => addProject("예제: 탐소 지도"));
  render(loadRecent());
})();
