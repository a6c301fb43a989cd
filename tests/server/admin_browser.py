#!/usr/bin/python3
"""The admin area in a real browser: headless Chromium driven by Selenium against a real
catalogue-server on a free port of 127.0.0.1, with a temporary catalogue and an account made
with the user command."""

import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.wait import WebDriverWait

PASSWORD = "correct horse battery staple"
LOCKED = "登录失败次数过多，已锁定 15 分钟，请稍后再试。"


class Site:
    def __init__(self, server, folder):
        self.server = server
        self.db = os.path.join(folder, "catalogue.sqlite")
        self.process = subprocess.Popen(
            [server, "--port", "0", "--db", self.db, "--empty", "--no-access-log"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on (http://127\.0\.0\.1:\d+/)", line)
        if not match:
            raise RuntimeError("the server did not start: " + line)
        self.base = match.group(1)
        made = subprocess.run([server, "--db", self.db, "user", "add", "alice"],
                              input=f"{PASSWORD}\n{PASSWORD}\n", text=True,
                              capture_output=True)
        if made.returncode != 0:
            raise RuntimeError("user add failed: " + made.stderr)

    def url(self, path):
        return urllib.parse.urljoin(self.base, path)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=15)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    return driver


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def sign_in(driver, site, password):
    driver.get(site.url("/admin/"))
    check(driver.current_url == site.url("/admin/sign-in"), "not sent to the sign-in page")
    driver.find_element(By.ID, "name").send_keys("alice")
    driver.find_element(By.ID, "password").send_keys(password)
    press(driver, "sign-in")


def press(driver, element_id, by=By.ID):
    """Clicks a button or link and waits for the page it leads to."""
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(by, element_id).click()

    def left(_):
        # Chromium reports a node of a page left behind as stale or as foreign.
        try:
            old.is_enabled()
            return False
        except WebDriverException:
            return True

    WebDriverWait(driver, 20).until(left)


def fill(driver, element_id, text):
    field = driver.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)


def listing_titles(driver, site, keyword):
    driver.get(site.url("/admin/?t=1&q=" + urllib.parse.quote(keyword)))
    rows = driver.find_elements(By.CSS_SELECTOR, "#resources tr")[1:]
    return [row.find_elements(By.TAG_NAME, "td")[2].text for row in rows]


def run(driver, site):
    sign_in(driver, site, PASSWORD)
    check(driver.current_url == site.url("/admin/"), "signing in did not open the listing")

    # Add a resource with two download methods and a description.
    press(driver, "add")
    fill(driver, "category", "软件")
    fill(driver, "title", "浏览器测试资源")
    labels = driver.find_elements(By.NAME, "label")
    urls = driver.find_elements(By.NAME, "url")
    labels[0].send_keys("官方下载")
    urls[0].send_keys("http://example.com/setup.exe")
    labels[1].send_keys("镜像")
    urls[1].send_keys("ftp://mirror.example.com/setup.exe")
    fill(driver, "description", "# 介绍\n\n一段 **说明**。")
    press(driver, "save")
    match = re.search(r"/admin/edit\?id=(\d+)$", driver.current_url)
    check(match, "saving did not open the edit page: " + driver.current_url)
    resource = match.group(1)
    check(driver.find_element(By.ID, "description").get_attribute("value")
          == "# 介绍\n\n一段 **说明**。", "the description was not kept")

    # Find it in the listing and on its description page.
    check(listing_titles(driver, site, "浏览器测试") == ["浏览器测试资源"], "not in the listing")
    press(driver, "查看", By.LINK_TEXT)
    check(driver.current_url == site.url("/detail/" + resource), "no description page")
    page = driver.find_element(By.TAG_NAME, "body").text
    for text in ("浏览器测试资源", "官方下载", "镜像"):
        check(text in page, "the description page lacks " + text)

    # Edit it.
    driver.get(site.url("/admin/edit?id=" + resource))
    fill(driver, "title", "改过的测试资源")
    press(driver, "save")
    check(listing_titles(driver, site, "测试资源") == ["改过的测试资源"], "the edit did not show")

    # A form whose token was taken out is refused and changes nothing.
    driver.get(site.url("/admin/edit?id=" + resource))
    driver.execute_script("document.querySelector('#remove-form input[name=csrf]').remove()")
    press(driver, "remove")
    check("表单校验失败" in driver.find_element(By.TAG_NAME, "body").text,
          "a form without its token was not refused")
    check(listing_titles(driver, site, "测试资源") == ["改过的测试资源"],
          "a form without its token changed the catalogue")

    # Remove it.
    driver.get(site.url("/admin/edit?id=" + resource))
    press(driver, "remove")
    check(driver.current_url == site.url("/admin/"), "removing did not return to the listing")
    check(listing_titles(driver, site, "测试资源") == [], "still listed after removal")
    driver.get(site.url("/detail/" + resource))
    check("未找到" in driver.find_element(By.TAG_NAME, "body").text, "description page remains")

    # Sign out: the listing asks for signing in again.
    driver.get(site.url("/admin/"))
    press(driver, "sign-out")
    driver.get(site.url("/admin/"))
    check(driver.current_url == site.url("/admin/sign-in"), "still signed in after signing out")

    # Wrong passwords lock the account, the right one included, for a while.
    for _ in range(5):
        sign_in(driver, site, "not the password")
    sign_in(driver, site, PASSWORD)
    check(LOCKED in driver.find_element(By.ID, "message").text, "not throttled")
    driver.get(site.url("/admin/"))
    check(driver.current_url == site.url("/admin/sign-in"), "signed in while locked")


def main():
    server = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        site = Site(server, folder)
        driver = None
        try:
            driver = browser(os.path.join(folder, "profile"))
            run(driver, site)
        finally:
            if driver:
                driver.quit()
            site.stop()
    print("admin area flow passed")


if __name__ == "__main__":
    main()
