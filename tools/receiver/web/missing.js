// Built in when the page's packages were not installed: the page says how to get them.
document.getElementById('problem').hidden = false;
document.getElementById('problem').textContent =
  'This receiver was built without the page\'s script: run scripts/install-view.sh, then cmake again and build again.';
